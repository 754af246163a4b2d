// convert --bands: the rows of a TGA file written as the plug-in decodes
// them, for a reader that places each band itself (the gdk-pixbuf module):
//
//   P7 ... ENDHDR\n      the image's PAM header, as --to pam writes it
//   BAND TOP COUNT\n     then each band: its first row and its rows,
//   COUNT rows            as PAM holds them, top to bottom within the band
//
// Bands come in the plug-in's order (a bottom-up file's last band first),
// each row once; the stream ends after the last band. Only the band in
// hand is ever held, whatever the file's orientation.
#pragma once

#include <memory>

#include "host/image_io.h"

namespace cli {

std::unique_ptr<host::BandWriter> MakeBandStreamWriter();

} // namespace cli
