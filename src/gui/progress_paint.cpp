#include "gui/progress_paint.h"

#include <algorithm>
#include <string>

namespace tessaron::gui {
namespace {

constexpr int kMargin = 24;

double resolution(GtkWidget* widget) {
  double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(widget));
  return dpi > 0 ? dpi : 96;
}

struct Colours {
  GdkRGBA text;
  GdkRGBA grey;
};

// The window's own text colour, and a grey the theme names for dimmed text
// (or, when it names none, the text colour halfway to the background).
Colours themeColours(GtkWidget* window) {
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  Colours c{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &c.text);
  if (gtk_style_context_lookup_color(style, "insensitive_fg_color", &c.grey)) return c;
  GdkRGBA bg{};
  if (!gtk_style_context_lookup_color(style, "theme_bg_color", &bg)) bg = GdkRGBA{1, 1, 1, 1};
  c.grey = GdkRGBA{(c.text.red + bg.red) / 2, (c.text.green + bg.green) / 2, (c.text.blue + bg.blue) / 2, 1};
  return c;
}

// The family of the desktop's UI font (GtkSettings' gtk-font-name).
std::string uiFamily(GtkWidget* widget) {
  gchar* name = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-font-name", &name, nullptr);
  PangoFontDescription* desc = pango_font_description_from_string(name != nullptr ? name : "Sans");
  const char* family = pango_font_description_get_family(desc);
  std::string out = family != nullptr ? family : "Sans";
  pango_font_description_free(desc);
  g_free(name);
  return out;
}

struct Font {
  int points;
  PangoWeight weight;
};
constexpr Font kHeading{13, PANGO_WEIGHT_SEMIBOLD};
constexpr Font kBody{10, PANGO_WEIGHT_NORMAL};
constexpr Font kNote{9, PANGO_WEIGHT_NORMAL};

// A layout made by the widget follows the display's resolution, so points
// become the right number of pixels at any DPI.
PangoLayout* layoutFor(GtkWidget* widget, const std::string& family, Font font, const std::string& text, int width) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_size(desc, font.points * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.weight);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  return layout;
}

void drawText(cairo_t* cr, PangoLayout* layout, const GdkRGBA& colour, int x, int top, int bottom) {
  if (bottom <= top) {
    g_object_unref(layout);
    return;
  }
  cairo_save(cr);
  cairo_rectangle(cr, x, top, pango_layout_get_width(layout) / PANGO_SCALE, bottom - top);
  cairo_clip(cr);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_move_to(cr, x, top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// One line that ends with an ellipsis when it does not fit; line breaks in
// the text do not start new lines.
void drawLine(GtkWidget* widget, cairo_t* cr, const std::string& family, Font font, const std::string& text, const GdkRGBA& colour,
              int width, int top, int bottom) {
  if (text.empty()) return;
  PangoLayout* layout = layoutFor(widget, family, font, text, width);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  drawText(cr, layout, colour, scaled(widget, kMargin), scaled(widget, top), scaled(widget, bottom));
}

// Wrapped at word boundaries; a text longer than its room ends with an
// ellipsis on its last whole line rather than a line cut in half. `bottom`
// is already scaled.
void drawWrapped(GtkWidget* widget, cairo_t* cr, const std::string& family, Font font, const std::string& text, const GdkRGBA& colour,
                 int width, int top, int bottom) {
  if (text.empty()) return;
  top = scaled(widget, top);
  PangoLayout* layout = layoutFor(widget, family, font, text, width);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_height(layout, std::max(0, bottom - top) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  drawText(cr, layout, colour, scaled(widget, kMargin), top, bottom);
}

// Whether the heading's first line reads right to left, as Pango lays it out.
bool readsRightToLeft(GtkWidget* widget, const std::string& text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  PangoLayoutLine* first = pango_layout_get_line_readonly(layout, 0);
  bool rtl = first != nullptr && first->resolved_dir == PANGO_DIRECTION_RTL;
  g_object_unref(layout);
  return rtl;
}

// The bar fills the way the words read: from the right in a language written
// right to left.
void drawBar(GtkWidget* widget, cairo_t* cr, int percent, int width, bool rightToLeft) {
  int x = scaled(widget, kMargin), top = scaled(widget, 88), bottom = scaled(widget, 94);
  cairo_set_source_rgb(cr, 225 / 255.0, 225 / 255.0, 225 / 255.0);
  cairo_rectangle(cr, x, top, width, bottom - top);
  cairo_fill(cr);
  int filled = width * std::min(percent, 100) / 100;
  if (filled <= 0) return;
  cairo_set_source_rgb(cr, 0, 103 / 255.0, 192 / 255.0);
  cairo_rectangle(cr, rightToLeft ? x + width - filled : x, top, filled, bottom - top);
  cairo_fill(cr);
}

}  // namespace

int scaled(GtkWidget* widget, int length) { return static_cast<int>(length * resolution(widget) / 96); }

void paintProgress(GtkWidget* widget, cairo_t* cr, const ProgressLine& line) {
  GtkWidget* window = gtk_widget_get_toplevel(widget);
  int w = gtk_widget_get_allocated_width(widget);
  int h = gtk_widget_get_allocated_height(widget);
  gtk_render_background(gtk_widget_get_style_context(window), cr, 0, 0, w, h);

  Colours colours = themeColours(window);
  std::string family = uiFamily(widget);
  int textWidth = std::max(0, w - 2 * scaled(widget, kMargin));
  drawLine(widget, cr, family, kHeading, line.heading, colours.text, textWidth, 20, 50);
  int foot = h - scaled(widget, 8);
  if (line.percent >= 0) {
    drawLine(widget, cr, family, kBody, line.detail, colours.text, textWidth, 56, 78);
    drawBar(widget, cr, line.percent, textWidth, readsRightToLeft(widget, line.heading));
  } else {
    // Without a bar the detail wraps into the room below it (down to the
    // note's, or to the foot when there is none): it is often the only
    // sentence that says why, and a font wider than the one the layout was
    // made for must not cut it short.
    drawWrapped(widget, cr, family, kBody, line.detail, colours.text, textWidth, 56, line.note.empty() ? foot : scaled(widget, 104));
  }
  drawWrapped(widget, cr, family, kNote, line.note, colours.grey, textWidth, 108, foot);
}

}  // namespace tessaron::gui
