#include "colour/colour.h"

void hsl_to_rgb(double, double, double, double& r, double& g, double& b) { r = g = b = 0; }
void rgb_to_hsl(double, double, double, double&, double&, double& l) { l = 0; }
