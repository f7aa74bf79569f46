#pragma once
// The language-model state: the cancel flag of every running job and the
// download gate of the model files. Its contents come with the on-device
// models; for now it is only the type the AI commands look up.

namespace quarl::ai_commands {

struct AiState {};

}  // namespace quarl::ai_commands
