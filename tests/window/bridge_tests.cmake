# The bridge's tests: pure pieces, and the bridge against the test release host
# and the account service double through a recording view.
tessaron_test(window_test unit
  window/page_state_test.cpp
  window/bridge_list_test.cpp
  window/bridge_actions_test.cpp
  window/bridge_account_test.cpp
  window/bridge_input_test.cpp
  window/bridge_copy_test.cpp
  window/bridge_places_test.cpp
  window/bridge_queue_test.cpp
  support/user_systemd.cpp
  window/window_binding_test.cpp
  LIBS tessaron_window)
