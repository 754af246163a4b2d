/* The stb_image and stb_image_write implementations the benchmarks compare
   against, built with the benchmarks' own optimisation flags. */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_ONLY_PNM
/* Not used here, but the stb_image of Debian 13 calls the PNG decoder's
   16-bit conversion from its PNM decoder, which does not build without it. */
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
