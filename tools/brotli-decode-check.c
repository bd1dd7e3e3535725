/* Decodes stored Brotli streams with a given static dictionary, by the same decoder the setup
   carries, and fails unless each gives exactly its original bytes.

   Usage: brotli-decode-check <dictionary> <stream> <original> [<stream> <original>]...
   Built for the build machine itself by CMake; exits 1 naming the first stream that differs. */
#include <brotli/decode.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void BrotliSetDictionaryData(const uint8_t* data);

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* data = NULL;
  size_t used = 0, capacity = 0, got = 0;
  do {
    if (used == capacity) {
      capacity = capacity ? capacity * 2 : 65536;
      unsigned char* grown = realloc(data, capacity);
      if (!grown) break;
      data = grown;
    }
    got = fread(data + used, 1, capacity - used, f);
    used += got;
  } while (got > 0);
  int failed = ferror(f);
  fclose(f);
  if (failed) {
    free(data);
    return NULL;
  }
  *size = used;
  return data ? data : malloc(1);
}

static int check(const char* stream_path, const char* original_path) {
  size_t stream_size = 0, original_size = 0;
  unsigned char* stream = read_file(stream_path, &stream_size);
  unsigned char* original = read_file(original_path, &original_size);
  size_t decoded_size = original_size + 1;
  unsigned char* decoded = malloc(decoded_size);
  int ok = stream && original && decoded;
  if (!ok) {
    fprintf(stderr, "brotli-decode-check: cannot read %s or %s\n", stream_path, original_path);
  } else if (BrotliDecoderDecompress(stream_size, stream, &decoded_size, decoded) !=
                 BROTLI_DECODER_RESULT_SUCCESS ||
             decoded_size != original_size || memcmp(decoded, original, original_size) != 0) {
    fprintf(stderr, "brotli-decode-check: %s does not decode to %s with this dictionary\n",
            stream_path, original_path);
    ok = 0;
  }
  free(stream);
  free(original);
  free(decoded);
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    fprintf(stderr, "usage: brotli-decode-check <dictionary> (<stream> <original>)...\n");
    return 2;
  }
  size_t dictionary_size = 0;
  unsigned char* dictionary = read_file(argv[1], &dictionary_size);
  if (!dictionary || dictionary_size != 122784) {
    fprintf(stderr, "brotli-decode-check: %s is not a 122784-byte dictionary\n", argv[1]);
    return 2;
  }
  BrotliSetDictionaryData(dictionary);
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!check(argv[i], argv[i + 1])) return 1;
  }
  return 0;
}
