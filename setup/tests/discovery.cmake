# Discovery, reading configured instances back, instance removal and the installer tool
# stand-in, on private settings stores filled by jmbreg and with real service processes.
foreach(group discovery_mssql discovery_others readback removal jstconfg)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${group}_test.cpp)
    jmb_add_gtest(NAME setup_${group}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${group}_test.cpp
      LIBS jmbsetup LABELS setup-discovery TIMEOUT 300)
    add_dependencies(setup_${group}_test jmbreg jmb_svc_holder jstconfg)
  endif()
endforeach()
