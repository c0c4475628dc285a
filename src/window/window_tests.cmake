if(TARGET vived_window)
  add_executable(vived_window_tests window/access_test.cpp window/code_page_hint_test.cpp
                                    window/own_files_test.cpp window/server_test.cpp
                                    window/window_command_test.cpp)
  target_link_libraries(vived_window_tests PRIVATE vived_window vived::httplib vived_test_support
                        GTest::gtest_main vived_warnings)
  vived_discover_tests(vived_window_tests)
endif()
