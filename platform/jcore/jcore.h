// Cipher functions of the base library: stored secrets encrypted with AES-256-GCM under a key
// read from a key file in KEYFILE_DIR, and the creation of that key file.
#pragma once

#include <cstddef>

// Marker that begins every encrypted value.
constexpr const char CPH_MARKER[] = "{AES256:keyfile:a}";
constexpr int CPH_MARKER_LENGTH = 18;

// Results. 0 is success; any other value is an error number that callers only log.
enum : int {
  CPH_OK = 0,
  CPH_E_ARGUMENT = 1,    // null data or out pointers, negative length, bad label
  CPH_E_NO_KEYDIR = 2,   // KEYFILE_DIR is not set
  CPH_E_NO_KEYFILE = 3,  // the key file does not exist
  CPH_E_KEYFILE = 4,     // the key file cannot be read, is malformed, or holds another label
  CPH_E_FORMAT = 5,      // the text is not an encrypted value of this library
  CPH_E_AUTH = 6,        // wrong key, or the value was altered
  CPH_E_CRYPTO = 7,      // the cipher library failed
  CPH_E_NOMEM = 8,       // out of memory
  CPH_E_EXISTS = 9,      // key file creation: the file exists already
  CPH_E_IO = 10,         // key file creation: the directory or the file cannot be written
};

// Encrypts length bytes of data under the key of the key store `key_store` (file
// KEYFILE_DIR/<key_store>.key) whose key is labelled `key_label`. On success *out is an
// allocated, terminated text "{AES256:keyfile:a}<key_store>:<base64>" of *out_length
// characters; release it with CPH_Free.
int CPH_Encrypt(const char* data, int length, char** out, int* out_length, const char* key_store,
                const char* key_label);

// Sizes in bytes of the random nonce and of the authentication tag of an encrypted value.
constexpr int CPH_NONCE_BYTES = 12;
constexpr int CPH_TAG_BYTES = 16;

// Length of the encrypted value of data_length bytes under a key store whose label has
// key_store_length characters: the marker, the label, ":" and the base64 of nonce, cipher text
// and tag. Fields that hold encrypted values are sized by it.
constexpr size_t CPH_EncryptedLength(size_t key_store_length, size_t data_length) {
  size_t blob = CPH_NONCE_BYTES + data_length + CPH_TAG_BYTES;
  return CPH_MARKER_LENGTH + key_store_length + 1 + 4 * ((blob + 2) / 3);
}

// Decrypts an encrypted value of length characters. On success *out holds the *out_length
// bytes that were encrypted (followed by a terminator that is not counted); release it with
// CPH_Free, which wipes it.
int CPH_Decrypt(const char* data, int length, char** out, int* out_length);

// Wipes and releases a result of CPH_Encrypt or CPH_Decrypt; null is ignored.
void CPH_Free(void* block);

// Overwrites a buffer that held a secret in a way the compiler cannot drop.
void CPH_Wipe(void* block, size_t length);

// A short text for an error number, for operator tools.
const char* CPH_ErrorText(int code);

// Key files.
// Name of the key file of a key store: "<key_store>.key".
// Content: one line "JMBKEY1 <label> <64 lower-case hex digits>" (a 256-bit key).

// Creates the key file of `key_store` with a fresh random key labelled `key_label` in dir
// (made with mode 0700 when missing). The file is created exclusively with mode 0600; an
// existing file is never replaced (CPH_E_EXISTS). On success the full path goes to
// path_out (path_size bytes) when given.
int CPH_CreateKeyFile(const char* dir, const char* key_store, const char* key_label, char* path_out,
                      size_t path_size);
