// Where the MATLAB level-5 and 7.3 reader runs matio and libhdf5: in a process of its own, the
// default, whose faults on a hostile file end only that process; or in the caller's, for a
// fuzzing run whose sanitizers are to see matio's faults as its own. Internal to the raster
// library: not installed.
#pragma once

namespace lt {

void set_matio_in_process(bool in_process);

}  // namespace lt
