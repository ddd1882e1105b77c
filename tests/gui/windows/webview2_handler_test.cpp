// The handler objects given to WebView2, used through the COM layout the
// runtime sees.
#include "gui/windows/webview2_handler.h"

#include <gtest/gtest.h>

#include "gui/windows/webview2_com.h"

namespace tessaron::gui {

// The shape of every WebView2 completion handler, as the runtime calls it.
// Not in an unnamed namespace: there the optimizer may take the interface's
// classes as all known (none), and drop a call through it as unreachable.
struct ICompletion : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, IUnknown* object) = 0;
};

namespace {

TEST(Handler, AnswersOnlyIUnknownAndItsOwnInterface) {
  std::size_t before = liveHandlers();
  Handler* h = makeHandler(&wv2::kIID_ControllerCompleted, {});
  IUnknown* u = asUnknown(h);
  EXPECT_EQ(u->QueryInterface(wv2::kIID_IUnknown, nullptr), E_POINTER);

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(u->QueryInterface(wv2::kIID_EnvironmentCompleted, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(u->QueryInterface(wv2::kIID_ControllerCompleted, &out), S_OK);
  EXPECT_EQ(out, u);
  EXPECT_EQ(u->QueryInterface(wv2::kIID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, u);

  // Two references from the queries, one from the making.
  EXPECT_EQ(u->AddRef(), 4u);
  EXPECT_EQ(u->Release(), 3u);
  EXPECT_EQ(u->Release(), 2u);
  EXPECT_EQ(u->Release(), 1u);
  EXPECT_EQ(liveHandlers(), before + 1);
  EXPECT_EQ(u->Release(), 0u);
  EXPECT_EQ(liveHandlers(), before);
  // A released handler is no longer known: its address gets 0, and is not touched.
  EXPECT_EQ(handlerAddRef(h), 0u);
  EXPECT_EQ(handlerRelease(h), 0u);
}

TEST(Handler, WithoutAnIdAnswersOnlyIUnknown) {
  Handler* h = makeHandler(nullptr, {});
  void* out = nullptr;
  EXPECT_EQ(asUnknown(h)->QueryInterface(wv2::kIID_NavigationStarting, &out), E_NOINTERFACE);
  EXPECT_EQ(asUnknown(h)->QueryInterface(wv2::kIID_IUnknown, &out), S_OK);
  asUnknown(h)->Release();
  asUnknown(h)->Release();
}

TEST(Handler, InvokeRunsItsFunctionWithTheRuntimesArguments) {
  HRESULT seen = S_OK;
  IUnknown* object = nullptr;
  Handler* h = makeHandler(&wv2::kIID_ControllerCompleted, [&](void* first, void* second) {
    seen = resultOf(first);
    object = static_cast<IUnknown*>(second);
  });
  auto* completion = reinterpret_cast<ICompletion*>(asUnknown(h));
  EXPECT_EQ(completion->Invoke(static_cast<HRESULT>(0x80070002), completion), S_OK);
  EXPECT_EQ(seen, static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(object, completion);
  completion->Release();
}

TEST(Handler, MayReleaseItselfWhileItRuns) {
  std::size_t before = liveHandlers();
  Handler* h = nullptr;
  int runs = 0;
  h = makeHandler(nullptr, [&](void*, void*) {
    ++runs;
    handlerRelease(h);
  });
  EXPECT_EQ(handlerInvoke(h, nullptr, nullptr), S_OK);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(liveHandlers(), before);
}

}  // namespace
}  // namespace tessaron::gui
