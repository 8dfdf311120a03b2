#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

// The application icon, drawn in code: a violet rounded square with a white "l" and two cyan
// sound waves. Used at build time to write branding/lirra.ico and lirra.png, and the small
// images the style sheet needs (compiled into the program as resources).
namespace lirra::icon_art {

// Sizes stored in the .ico file.
inline constexpr int ICO_SIZES[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

// The artwork at size x size pixels (ARGB32, transparent corners).
QImage render(int size);

// The option-menu arrow: a light chevron on transparent, `size` pixels square; `enabled` false
// gives the dimmed one.
QImage render_chevron(int size, bool enabled);

// A Windows icon file holding the images: 32-bit DIB entries, PNG for 256 px and up.
QByteArray encode_ico(const std::vector<QImage>& images);

}  // namespace lirra::icon_art
