// RGB -> HSL in the double-hexcone model; hsl_to_rgb is inline in colour.h.

#include "colour/colour.h"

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
