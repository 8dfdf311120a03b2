# The Ed25519 public key that updates must be signed with, built into the program.
#
# A release build names the maker's key: -DLIRRA_RELEASE_PUBLIC_KEY=/path/release-public.pem
# (see the README for making and keeping the pair). Any other build makes a throwaway pair of its
# own in the build folder, once: its programs trust only that key, the tests sign their releases
# with it, and lirra-release warns that such a build is no release.
set(LIRRA_RELEASE_PUBLIC_KEY "" CACHE FILEPATH "PEM file of the Ed25519 key releases are signed with")

if(LIRRA_RELEASE_PUBLIC_KEY)
  set(LIRRA_RELEASE_KEY_FILE ${LIRRA_RELEASE_PUBLIC_KEY})
  set(LIRRA_RELEASE_KEY_IS_DEVELOPMENT 0)
  set(LIRRA_DEVELOPMENT_SIGNING_KEY "")
else()
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  set(dev_dir ${CMAKE_BINARY_DIR}/release-key)
  set(LIRRA_DEVELOPMENT_SIGNING_KEY ${dev_dir}/development-private.pem)
  set(LIRRA_RELEASE_KEY_FILE ${dev_dir}/development-public.pem)
  set(LIRRA_RELEASE_KEY_IS_DEVELOPMENT 1)
  if(NOT EXISTS ${LIRRA_RELEASE_KEY_FILE})
    file(MAKE_DIRECTORY ${dev_dir})
    execute_process(
      COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out ${LIRRA_DEVELOPMENT_SIGNING_KEY}
      COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD ${LIRRA_DEVELOPMENT_SIGNING_KEY} PERMISSIONS OWNER_READ OWNER_WRITE)
    execute_process(
      COMMAND ${OPENSSL_PROGRAM} pkey -in ${LIRRA_DEVELOPMENT_SIGNING_KEY} -pubout
              -out ${LIRRA_RELEASE_KEY_FILE}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()

file(READ ${LIRRA_RELEASE_KEY_FILE} LIRRA_RELEASE_KEY_PEM)
set(LIRRA_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/release_key.h.in
               ${LIRRA_GENERATED_INCLUDE_DIR}/updates/release_key.h @ONLY)
