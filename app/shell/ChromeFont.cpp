#include "app/shell/ChromeFont.h"

#include "app/kit/OVFont.h"

namespace velm::ChromeFont {

// The chrome sizes its fonts as the view kit does.
QFont sized(QFont font, double size) {
    return OVFont::sized(std::move(font), size);
}

} // namespace velm::ChromeFont
