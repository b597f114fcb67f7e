# kavo_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [C_LOCALE_TOO] [PROPERTIES ...])
# Builds a GoogleTest program with the project's test main (which sets the UTF-8 locale)
# and registers each test with CTest. C_LOCALE_TOO registers every test a second time
# with LANG=C and LC_ALL=C in the environment, to show that the locale step works.
function(kavo_add_test name)
  cmake_parse_arguments(ARG "C_LOCALE_TOO" "" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} kavo_test_main GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${ARG_PROPERTIES})
  if(ARG_C_LOCALE_TOO)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_SUFFIX ".LANG_C"
      PROPERTIES ENVIRONMENT "LANG=C;LC_ALL=C" ${ARG_PROPERTIES})
  endif()
endfunction()
