#pragma once
// The two speech models: the live one every capture decodes with, and the
// larger one of the better-words pass. Changing the live model is changing
// ACTIVE and nothing else.

#include "models/model_files/model_file.h"

namespace quarl::whisper::model {

inline constexpr model_files::ModelSpec ACTIVE{
    "ggml-base.en-q5_1.bin",
    "4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f",
    59'721'011,
};

inline constexpr model_files::ModelSpec REFINE{
    "ggml-small.en-q5_1.bin",
    "bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30",
    190'098'681,
};

}  // namespace quarl::whisper::model
