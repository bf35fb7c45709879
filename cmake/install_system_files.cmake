# Part of the install (see packaging.cmake): the systemd unit, written for the prefix installed
# to, and the default configuration, put in /etc/korvelund-lua only where a file is missing, so
# that an operator's edits survive a second `make install`. file(INSTALL) puts DESTDIR in front
# of an absolute destination itself; the test for a file already there has to add it.

set(prefix ${CMAKE_INSTALL_PREFIX})
set(BINDIR ${prefix}/bin)
set(DOCDIR ${prefix}/share/doc/korvelund-lua)
if(prefix STREQUAL "/usr")
    set(unit_dir /lib/systemd/system)
else()
    set(unit_dir ${prefix}/lib/systemd/system)
endif()

set(unit ${KL_BINARY_DIR}/packaging/korvelund-lua.service)
configure_file(${KL_SOURCE_DIR}/packaging/korvelund-lua.service ${unit} @ONLY)
file(INSTALL ${unit} DESTINATION ${unit_dir} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(etc /etc/korvelund-lua)
foreach(name config.yml manifest.json environment)
    if(EXISTS $ENV{DESTDIR}${etc}/${name})
        message(STATUS "Kept: $ENV{DESTDIR}${etc}/${name}")
        continue()
    endif()
    # The environment may come to hold the hub's key: readable by root only.
    if(name STREQUAL "environment")
        set(mode OWNER_READ OWNER_WRITE)
    else()
        set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    file(INSTALL ${KL_SOURCE_DIR}/packaging/etc/${name} DESTINATION ${etc} FILE_PERMISSIONS ${mode})
endforeach()
