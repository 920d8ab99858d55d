# `make package` (CPack over the install() rules, run in the build folder):
# a Debian package of each program and one .tar.gz of the whole install.
#
#   thistle-search_VERSION_ARCH.deb      the program, its man page and
#       completions, the documents and the shipped setup (component plain)
#   thistle-search-mpi_VERSION_ARCH.deb  the MPI program, its man page (a
#       link to the first's) and completions (component mpi); it depends on
#       the first, so the two never hold the same file
#   thistle-search-VERSION-Linux.tar.gz  everything, laid out under a prefix
#       as make install lays it out (/usr/local, ~/.local)
#
# The library dependencies are computed by dpkg-shlibdeps (package group of
# scripts/debian-packages.txt); only what no library link shows is given by
# hand.
set(CPACK_PACKAGE_NAME thistle-search)
set(CPACK_PACKAGE_VENDOR "thistle-search")
set(CPACK_PACKAGE_CONTACT "thistle-search developers")
# Each package's Debian description: its summary line, then one paragraph.
# (CPack would put one summary, CPACK_PACKAGE_DESCRIPTION_SUMMARY, above
# both: it is left unset.)
set(CPACK_DEBIAN_PLAIN_DESCRIPTION
"exact search over the plans of a garden simulation
thistle-search grows one simulated thistle through a 40-step season under
each plan of a fixed, odometer-like plan sequence, in two passes (no sun,
then a high sun), and prints every new result once: the pattern of output
levels and the plan that produced it. The output is exact, byte for byte the
same at any thread count, under MPI and on every machine. Long runs keep a
checkpoint and go on from it. Shipped with its manual, man page, shell
completions and the default setup.")
set(CPACK_DEBIAN_MPI_DESCRIPTION
"exact search over the plans of a garden simulation (MPI program)
thistle-search-mpi runs the search of thistle-search over the processes of
an MPI job (Open MPI, started by mpirun), with the same options, output and
checkpoints, and watches for processes that stop answering.")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_CHECKSUM SHA256)

# The tarball is the plain install, zsh's site-functions and all.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plain)
if(TARGET thistle-search-mpi)
  list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PLAIN_PACKAGE_NAME thistle-search)
set(CPACK_DEBIAN_MPI_PACKAGE_NAME thistle-search-mpi)
# thistle-search-mpi needs thistle-search (its man page and documents) at
# the same version ...
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_MPI_DEPENDS plain)
# ... and mpirun, which starts it: no library link shows the launcher, so
# dpkg-shlibdeps cannot find it.
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS openmpi-bin)

include(CPack)
