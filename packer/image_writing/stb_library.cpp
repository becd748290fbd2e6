// The code of the three stb headers that the packer uses, for tarqen.exe:
// Debian's libstb, which the Linux packer links, is built for the host
// only, and the headers hold the same code behind these definitions.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
