# The release folder build/release: what the installer copies (the three programs, the sounds,
# the README, tuvrel.ini when a service host is set) and the manifest that lists it.
set(TUVREL_SERVICE_HOST "" CACHE STRING "Push service host written into the release folder's tuvrel.ini")
add_custom_target(release
  COMMAND ${CMAKE_COMMAND} -DBIN=${PROJECT_BINARY_DIR}/bin -DSRC=${PROJECT_SOURCE_DIR}
          -DOUT=${PROJECT_BINARY_DIR}/release -DHOST=${TUVREL_SERVICE_HOST}
          -P ${PROJECT_SOURCE_DIR}/setup/MakeRelease.cmake
  DEPENDS tuvrel setup_install setup_uninstall
  COMMENT "Gathering the release folder ${PROJECT_BINARY_DIR}/release"
  VERBATIM)
