// The project's own icon, drawn from code: a rounded tile with a parcel.
#pragma once

#include "icon_images.h"

// The picture at 256x256 pixels, RGBA.
RgbaImage drawDefaultIcon();
