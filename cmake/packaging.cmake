# What `make install` and `make deb` put on a machine, from the build tree:
#   bin/korvelund-lua, bin/korvelund-ctl        stripped (make install --strip; the package keeps
#                                                the debug symbols apart, in its -dbgsym package)
#   /etc/korvelund-lua/                          config.yml, manifest.json, environment: the
#                                                defaults, never written over once there
#   lib/systemd/system/korvelund-lua.service     /lib/systemd/system when the prefix is /usr
#   share/man/man1, man8                         made from the programs' --help by help2man
#   share/bash-completion/completions/korvelund-ctl
#   share/doc/korvelund-lua/                     README.md, docs/, copyright, changelog.gz
# The development hub and the load tool are a component of their own, left out of both:
# make install-devtools.

find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

# Manual pages, made again whenever a program or its hand-written section changes.
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages)
function(kl_man_page program section description)
    set(page ${man_dir}/${program}.${section}.gz)
    set(include ${CMAKE_SOURCE_DIR}/packaging/man/${program}.h2m)
    add_custom_command(
        OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
        COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=${section} --name=${description}
                --include=${include} --output=${man_dir}/${program}.${section} $<TARGET_FILE:${program}>
        COMMAND ${GZIP} -9nf ${man_dir}/${program}.${section}
        DEPENDS ${program} ${include}
        COMMENT "Manual page ${program}(${section})"
        VERBATIM)
    set(man_pages ${man_pages} ${page} PARENT_SCOPE)
    install(FILES ${page} DESTINATION share/man/man${section} COMPONENT service)
endfunction()
kl_man_page(korvelund-lua 8 "run Lua logics for the message hub")
kl_man_page(korvelund-ctl 1 "drive a korvelund-lua service from the shell")

# Debian wants the change log of a native package gzipped without a time stamp.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${changelog} @ONLY)
add_custom_command(
    OUTPUT ${changelog}.gz
    COMMAND ${GZIP} -9nkf ${changelog}
    DEPENDS ${changelog}
    VERBATIM)
add_custom_target(kl_package_files ALL DEPENDS ${man_pages} ${changelog}.gz)

install(TARGETS korvelund-lua korvelund-ctl RUNTIME DESTINATION bin COMPONENT service)
install(TARGETS korvelund-devhub korvelund-load RUNTIME DESTINATION bin COMPONENT devtools EXCLUDE_FROM_ALL)

set(doc_dir share/doc/korvelund-lua)
install(FILES README.md DESTINATION ${doc_dir} COMPONENT service)
install(DIRECTORY docs/ DESTINATION ${doc_dir}/docs COMPONENT service FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES packaging/debian/copyright ${changelog}.gz DESTINATION ${doc_dir} COMPONENT service)
install(FILES packaging/korvelund-ctl.bash-completion DESTINATION share/bash-completion/completions
        RENAME korvelund-ctl COMPONENT service)

# The unit names the installed program and documents, so it is written at install time, when the
# prefix is known (CPack installs with its own). The defaults in /etc go where they are missing.
install(CODE "set(KL_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\nset(KL_BINARY_DIR \"${CMAKE_BINARY_DIR}\")" COMPONENT service)
install(SCRIPT cmake/install_system_files.cmake COMPONENT service)

set(CPACK_PACKAGE_NAME korvelund-lua)
set(CPACK_PACKAGE_VENDOR "korvelund-lua maintainers")
set(CPACK_PACKAGE_CONTACT "korvelund-lua maintainers <maintainers@korvelund-lua.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lua logics for the message hub")
set(CPACK_PACKAGE_DESCRIPTION
    "Hosts small Lua programs, called logics, for a message hub: each runs in a\n\
sandboxed interpreter, subscribes to topic patterns, handles envelopes, runs\n\
timers and publishes. Includes the systemd unit, a commented default\n\
configuration and korvelund-ctl, the command-line client of the admin API.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.50)")
# Strips the programs in the package and puts their debug symbols into a -dbgsym package.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENTS_ALL service)
include(CPack)
