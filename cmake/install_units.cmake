# Run by cmake --install: each service unit of JMB_UNITS_DIR (NAME.service.in) goes to
# lib/systemd/system/NAME.service with @PREFIX@ replaced by the installation's prefix.
# The units hold @PREFIX@ inside double quotes, so that a prefix with a blank stays one word;
# systemd still reads backslash escapes and specifiers (%) there, so those characters of the
# prefix are written as systemd reads them back as they are (it expands no $ in the program).
file(GLOB units "${JMB_UNITS_DIR}/*.service.in")
set(PREFIX "${CMAKE_INSTALL_PREFIX}")
string(REPLACE "\\" "\\\\" PREFIX "${PREFIX}")
string(REPLACE "\"" "\\\"" PREFIX "${PREFIX}")
string(REPLACE "%" "%%" PREFIX "${PREFIX}")
foreach(unit IN LISTS units)
  get_filename_component(name "${unit}" NAME)
  string(REGEX REPLACE "[.]in$" "" name "${name}")
  set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${name}")
  message(STATUS "Installing: ${target}")
  configure_file("${unit}" "${target}" @ONLY)
endforeach()
