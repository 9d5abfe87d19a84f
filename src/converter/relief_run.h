// The programs' relief runs: `hfconvert --hillshade|--slope|--aspect DEM OUT` writes a derived
// plane, `lumitint --relief DEM [ranges]` a shaded relief picture, both in one streamed pass
// over the DEM (see relief_run.cpp).
#pragma once

namespace lt {

// True when argv asks hfconvert for a derived plane, or lumitint for a relief: one of the
// options of those runs stands before any "--" (and no --help or --version before it, which
// the programs answer as always).
[[nodiscard]] bool hfconvert_relief_requested(int argc, char** argv);
[[nodiscard]] bool lumitint_relief_requested(int argc, char** argv);

// The runs: the process's exit status.
[[nodiscard]] int hfconvert_relief(int argc, char** argv);
[[nodiscard]] int lumitint_relief(int argc, char** argv);

// What the programs' --help texts add for these runs.
extern const char kHfconvertReliefHelp[];
extern const char kLumitintReliefHelp[];

}  // namespace lt
