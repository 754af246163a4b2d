/* A whole-image converter on stb_image and stb_image_write, the yardstick
   for targa-host convert's whole-process figures:
     stb_convert IN.tga OUT.pam   decode the whole image, write it as PAM
     stb_convert IN.pam OUT.tga   read the whole PAM raster, write an
                                  uncompressed TGA (stb's run-length encoding
                                  off, as the plug-in saves uncompressed) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

/* The length test runs first, so s + n - m never points before the start of s. A name shorter than
   the tail gives 0. */
static int ends_with(const char* s, const char* tail)
{
    size_t n = strlen(s), m = strlen(tail);
    return n >= m && strcmp(s + n - m, tail) == 0;
}

static int tga_to_pam(const char* in, const char* out)
{
    int w = 0, h = 0, comp = 0;
    /* The last argument, 0, asks stb_image for the file's own channel count, so comp settles the
       DEPTH, the TUPLTYPE and the size of the raster. */
    unsigned char* pixels = stbi_load(in, &w, &h, &comp, 0);
    if (pixels == NULL) {
        fprintf(stderr, "stb_convert: %s: %s\n", in, stbi_failure_reason());
        return 1;
    }
    const char* type = comp == 1 ? "GRAYSCALE" : comp == 2 ? "GRAYSCALE_ALPHA" : comp == 3 ? "RGB" : "RGB_ALPHA";
    FILE* f = fopen(out, "wb");
    if (f == NULL) {
        perror(out);
        return 1;
    }
    fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", w, h, comp, type);
    size_t size = (size_t)w * (size_t)h * (size_t)comp;
    int ok = fwrite(pixels, 1, size, f) == size;
    /* fclose stands first so that the file is closed even after a short write. Buffered bytes may
       reach the disk only at the close, so its result counts too. */
    ok = fclose(f) == 0 && ok;
    stbi_image_free(pixels);
    return ok ? 0 : 1;
}

static int pam_to_tga(const char* in, const char* out)
{
    FILE* f = fopen(in, "rb");
    if (f == NULL) {
        perror(in);
        return 1;
    }
    char line[256];
    int w = 0, h = 0, depth = 0, maxval = 0;
    if (fgets(line, sizeof line, f) == NULL || strcmp(line, "P7\n") != 0) {
        fprintf(stderr, "stb_convert: %s: not a PAM file\n", in);
        return 1;
    }
    while (fgets(line, sizeof line, f) != NULL && strcmp(line, "ENDHDR\n") != 0) {
        /* Each sscanf leaves its variable alone when the line starts with another keyword, so the
           fields may come in any order and TUPLTYPE or comment lines pass without effect. */
        sscanf(line, "WIDTH %d", &w);
        sscanf(line, "HEIGHT %d", &h);
        sscanf(line, "DEPTH %d", &depth);
        sscanf(line, "MAXVAL %d", &maxval);
    }
    /* A field the header lacks is still 0 and is refused here. The size below counts one byte per
       sample, which holds because maxval must be 255. */
    if (w <= 0 || h <= 0 || depth < 1 || depth > 4 || maxval != 255) {
        fprintf(stderr, "stb_convert: %s: unsupported PAM header\n", in);
        return 1;
    }
    size_t size = (size_t)w * (size_t)h * (size_t)depth;
    unsigned char* pixels = malloc(size);
    if (pixels == NULL || fread(pixels, 1, size, f) != size) {
        fprintf(stderr, "stb_convert: %s: the raster ends early\n", in);
        return 1;
    }
    fclose(f);
    stbi_write_tga_with_rle = 0;
    int ok = stbi_write_tga(out, w, h, depth, pixels);
    free(pixels);
    return ok ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: stb_convert IN.tga OUT.pam | IN.pam OUT.tga\n");
        return 2;
    }
    /* Both endings must fit, and case counts. Any other pair ends with the usage text and 2, while
       a failed conversion returns 1. */
    if (ends_with(argv[1], ".tga") && ends_with(argv[2], ".pam"))
        return tga_to_pam(argv[1], argv[2]);
    if (ends_with(argv[1], ".pam") && ends_with(argv[2], ".tga"))
        return pam_to_tga(argv[1], argv[2]);
    fprintf(stderr, "usage: stb_convert IN.tga OUT.pam | IN.pam OUT.tga\n");
    return 2;
}
