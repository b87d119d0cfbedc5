// AES-256-GCM encryption of stored secrets. An encrypted value is the marker, the key store's
// label, ":" and base64 of nonce (12 bytes), cipher text and tag (16 bytes); the marker and
// the label are authenticated with the text, so neither can be swapped unnoticed.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jcore.h"
#include "keyfile.h"

namespace {

constexpr int NONCE_BYTES = CPH_NONCE_BYTES;
constexpr int TAG_BYTES = CPH_TAG_BYTES;

// Results carry their size in front, so that CPH_Free can wipe them whole.
struct alignas(16) BlockHeader {
  size_t size;
};

char* allocate_result(size_t size) {
  auto* header = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  return reinterpret_cast<char*>(header + 1);
}

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The authenticated extra data: the marker and the key store's label.
std::string associated_data(const char* key_store, size_t length) {
  return std::string(CPH_MARKER) + std::string(key_store, length);
}

}  // namespace

void CPH_Wipe(void* block, size_t length) {
  if (block != nullptr) OPENSSL_cleanse(block, length);
}

void CPH_Free(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  OPENSSL_cleanse(block, header->size);
  free(header);
}

const char* CPH_ErrorText(int code) {
  switch (code) {
    case CPH_OK:
      return "success";
    case CPH_E_ARGUMENT:
      return "invalid argument";
    case CPH_E_NO_KEYDIR:
      return "KEYFILE_DIR is not set";
    case CPH_E_NO_KEYFILE:
      return "key file not found";
    case CPH_E_KEYFILE:
      return "key file unreadable or malformed";
    case CPH_E_FORMAT:
      return "not an encrypted value";
    case CPH_E_AUTH:
      return "wrong key or damaged value";
    case CPH_E_CRYPTO:
      return "cipher library failure";
    case CPH_E_NOMEM:
      return "out of memory";
    case CPH_E_EXISTS:
      return "key file exists already";
    case CPH_E_IO:
      return "key file cannot be written";
    default:
      return "unknown error";
  }
}

int CPH_Encrypt(const char* data, int length, char** out, int* out_length, const char* key_store,
                const char* key_label) {
  if (data == nullptr || length < 0 || out == nullptr || out_length == nullptr ||
      !jcore::valid_label(key_store) || !jcore::valid_label(key_label))
    return CPH_E_ARGUMENT;
  *out = nullptr;
  *out_length = 0;
  // Room for nonce, tag and base64 growth within an int.
  if (length > (INT_MAX / 4) * 3 - 1024) return CPH_E_ARGUMENT;

  jcore::Key key;
  int result = jcore::read_key(key_store, key_label, key);
  if (result != CPH_OK) return result;

  size_t blob_size = NONCE_BYTES + static_cast<size_t>(length) + TAG_BYTES;
  auto* blob = static_cast<unsigned char*>(malloc(blob_size));
  if (blob == nullptr) return CPH_E_NOMEM;
  unsigned char* nonce = blob;
  unsigned char* cipher_text = blob + NONCE_BYTES;
  unsigned char* tag = cipher_text + length;

  std::string aad = associated_data(key_store, strlen(key_store));
  CipherContext c;
  int n = 0;
  int final_length = 0;
  bool ok =
      c.ctx != nullptr && RAND_bytes(nonce, NONCE_BYTES) == 1 &&
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.bytes, nonce) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, cipher_text, &n, reinterpret_cast<const unsigned char*>(data),
                        length) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, cipher_text + n, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, TAG_BYTES, tag) == 1;
  if (!ok) {
    free(blob);
    return CPH_E_CRYPTO;
  }

  size_t total = CPH_EncryptedLength(strlen(key_store), static_cast<size_t>(length));
  char* text = allocate_result(total + 1);
  if (text == nullptr) {
    free(blob);
    return CPH_E_NOMEM;
  }
  memcpy(text, aad.data(), aad.size());
  text[aad.size()] = ':';
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text + aad.size() + 1), blob,
                  static_cast<int>(blob_size));
  text[total] = '\0';
  free(blob);
  *out = text;
  *out_length = static_cast<int>(total);
  return CPH_OK;
}

int CPH_Decrypt(const char* data, int length, char** out, int* out_length) {
  if (data == nullptr || length < 0 || out == nullptr || out_length == nullptr)
    return CPH_E_ARGUMENT;
  *out = nullptr;
  *out_length = 0;
  size_t size = static_cast<size_t>(length);
  if (size <= static_cast<size_t>(CPH_MARKER_LENGTH) ||
      memcmp(data, CPH_MARKER, CPH_MARKER_LENGTH) != 0)
    return CPH_E_FORMAT;
  const char* store = data + CPH_MARKER_LENGTH;
  const char* colon = static_cast<const char*>(memchr(store, ':', data + size - store));
  if (colon == nullptr) return CPH_E_FORMAT;
  std::string key_store(store, colon - store);
  if (!jcore::valid_label(key_store.c_str())) return CPH_E_FORMAT;

  const char* encoded = colon + 1;
  size_t encoded_size = data + size - encoded;
  if (encoded_size == 0 || encoded_size % 4 != 0) return CPH_E_FORMAT;
  size_t padding = 0;
  while (padding < 2 && encoded[encoded_size - 1 - padding] == '=') ++padding;
  auto* blob = static_cast<unsigned char*>(malloc(encoded_size / 4 * 3));
  if (blob == nullptr) return CPH_E_NOMEM;
  int decoded = EVP_DecodeBlock(blob, reinterpret_cast<const unsigned char*>(encoded),
                                static_cast<int>(encoded_size));
  if (decoded < 0 || static_cast<size_t>(decoded) < padding ||
      static_cast<size_t>(decoded) - padding < static_cast<size_t>(NONCE_BYTES + TAG_BYTES)) {
    free(blob);
    return CPH_E_FORMAT;
  }
  int blob_size = decoded - static_cast<int>(padding);
  int text_length = blob_size - NONCE_BYTES - TAG_BYTES;
  unsigned char* nonce = blob;
  unsigned char* cipher_text = blob + NONCE_BYTES;
  unsigned char* tag = cipher_text + text_length;

  jcore::Key key;
  int result = jcore::read_key(key_store.c_str(), nullptr, key);
  if (result != CPH_OK) {
    free(blob);
    return result;
  }
  char* text = allocate_result(static_cast<size_t>(text_length) + 1);
  if (text == nullptr) {
    free(blob);
    return CPH_E_NOMEM;
  }
  std::string aad = associated_data(key_store.data(), key_store.size());
  CipherContext c;
  int n = 0;
  int final_length = 0;
  bool setup =
      c.ctx != nullptr &&
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.bytes, nonce) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(text), &n, cipher_text,
                        text_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag) == 1;
  if (!setup) result = CPH_E_CRYPTO;
  // A tag mismatch is the only way a wrong key or an altered value shows.
  else if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(text) + n, &final_length) !=
           1)
    result = CPH_E_AUTH;
  free(blob);
  if (result != CPH_OK) {
    CPH_Free(text);
    return result;
  }
  text[text_length] = '\0';
  *out = text;
  *out_length = text_length;
  return CPH_OK;
}
