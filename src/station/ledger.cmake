# The job ledger, the failed folder, the ledger between a job and the device
# link: standard C++, POSIX and OpenSSL's
# libcrypto (SHA-256), no Qt, so every program and test can use them.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
add_library(ermolux_ledger STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ledger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failed_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ledger_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ledger_texts.cpp
)
target_link_libraries(ermolux_ledger PUBLIC ermolux_common PRIVATE OpenSSL::Crypto)
