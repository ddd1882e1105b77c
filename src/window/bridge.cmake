# The bridge: the model behind the launcher's window, built without the window.
add_library(tessaron_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/account_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bindings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checkout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copy_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/language_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_reading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_type.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stopped_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_binding.cpp
)
target_include_directories(tessaron_window PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tessaron_window PUBLIC tessaron_launcher nlohmann_json::nlohmann_json fmt::fmt Threads::Threads
  PRIVATE tessaron_gui_trace)
