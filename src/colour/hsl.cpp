// HSL <-> RGB in the double-hexcone model.

#include <cmath>

#include "colour/colour.h"

void hsl_to_rgb(double h, double s, double l, double& r, double& g, double& b) {
    const double v = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    if (v <= 0) {
        r = g = b = 0;
        return;
    }
    // Hues beyond a full turn wrap around the colour circle; a hue that is no finite number
    // has no place on it and is taken as red.
    if (!std::isfinite(h)) h = 0;
    if (h < 0 || h >= 1) h -= std::floor(h);
    const double m = l + l - v;
    const double sv = (v - m) / v;
    const double h6 = h * 6.0;
    int sextant = static_cast<int>(h6);
    double f = h6 - sextant;
    // A hue a hair below 1 (or one that wrapped from a hair below 0) can round to 6 sixths:
    // that is red again, sextant 0.
    if (sextant >= 6) {
        sextant = 0;
        f = h6 - 6.0;
    }
    const double vsf = v * sv * f;
    const double mid1 = m + vsf;
    const double mid2 = v - vsf;
    switch (sextant) {
        case 0:
            r = v, g = mid1, b = m;
            break;
        case 1:
            r = mid2, g = v, b = m;
            break;
        case 2:
            r = m, g = v, b = mid1;
            break;
        case 3:
            r = m, g = mid2, b = v;
            break;
        case 4:
            r = mid1, g = m, b = v;
            break;
        default:
            r = v, g = m, b = mid2;
            break;
    }
}

void rgb_to_hsl(double r, double g, double b, double& h, double& s, double& l) {
    double max = r > g ? r : g;
    if (!(b < max)) max = b;
    double min = g > r ? r : g;
    if (!(b > min)) min = b;

    l = (max + min) / 2;
    if (l <= 0) return;
    const double d = max - min;
    s = d;
    if (!(d > 0)) return;
    s = l <= 0.5 ? d / (max + min) : d / (2 - max - min);

    const double r2 = (max - r) / d;
    const double g2 = (max - g) / d;
    const double b2 = (max - b) / d;
    if (r == max) {
        h = g == min ? 5 + b2 : 1 - g2;
    } else if (g == max) {
        h = b == min ? 1 + r2 : 3 - b2;
    } else {
        h = r == min ? 3 + g2 : 5 - r2;
    }
    h /= 6;
}
