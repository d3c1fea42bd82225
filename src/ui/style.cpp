/*
 * Resolves style lengths to pixels: relative(0.5f) of a 300 px parent is 150, absolute lengths
 * ignore the parent.
 */
#include "ui/style.h"

namespace zanfold::ui {

std::optional<float> Length::resolve(std::optional<float> parent) const {
    switch (kind) {
        case Kind::Px: return value;
        case Kind::Fraction:
            if (parent) return *parent * value;
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace zanfold::ui
