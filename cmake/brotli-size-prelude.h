/* Read before each file of the Brotli decoder. The decoder forces the inlining of its helpers
   (BROTLI_INLINE is always_inline), which makes several copies of its command loop and bit
   reader; the program decodes the page only for a client that does not take Brotli, once per
   file, so the decoder is built for size and the compiler chooses what to inline. The system
   headers come first, so that their own forced inlines keep the attribute. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#define __always_inline__ __unused__
