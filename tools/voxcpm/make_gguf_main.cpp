// voxcpm_make_gguf OUT.gguf QUANT: writes a small GGUF model file for local runs and tests, with
// the metadata voxcpm_tts checks. QUANT is "q8_0" or "q4_k".

#include <cmath>
#include <iostream>
#include <string>

#include "base/files.h"
#include "gguf.h"

// Exactly two arguments, the output path and the quantization name, are accepted; any other count,
// like an unknown quantization, exits with code 2.
int main(int argc, char** argv) {
  using namespace lirra::voxcpm;
  if (argc != 3) {
    std::cerr << "usage: voxcpm_make_gguf OUT.gguf q8_0|q4_k\n";
    return 2;
  }
  const std::string quant = argv[2];
  if (quant != "q8_0" && quant != "q4_k") {
    std::cerr << "voxcpm_make_gguf: unknown quantization " << quant << "\n";
    return 2;
  }
  // llama.cpp's file-type numbers: 7 = Q8_0, 15 = Q4_K_M.
  const std::uint32_t file_type = quant == "q8_0" ? 7 : 15;
  std::vector<GgufTensor> tensors;
  // Each tensor is 8 by 4, so it holds 32 values, filled with sin(0.1 i) for i from 0 to 31; the
  // values are the same on every run.
  for (const char* name : {"lm.token_embd.weight", "audiovae.decoder.conv_in.weight"}) {
    GgufTensor t{name, {8, 4}, {}};
    for (int i = 0; i < 32; ++i) t.values.push_back(std::sin(0.1f * static_cast<float>(i)));
    tensors.push_back(std::move(t));
  }
  // Metadata keeps this order. QUANT reaches the file twice: as its own text and through
  // file_type. The tensors stay f32 whatever QUANT says.
  const std::string bytes = build_gguf(
      {
          {"general.architecture", GgufValue::of(std::string("voxcpm2"))},
          {"general.name", GgufValue::of(std::string("VoxCPM2 local model"))},
          {"general.alignment", GgufValue::of(std::uint32_t{32})},
          {"general.quantization_version", GgufValue::of(std::uint32_t{2})},
          {"general.file_type", GgufValue::of(file_type)},
          {"voxcpm2.quantization", GgufValue::of(quant)},
          {"voxcpm2.sample_rate", GgufValue::of(std::uint32_t{48000})},
          {"voxcpm2.audiovae.dtype", GgufValue::of(std::string("f16"))},
          {"voxcpm2.default_cfg_value", GgufValue::of(2.0f)},
      },
      tensors);
  try {
    const std::filesystem::path out = argv[1];
    // A bare file name has no parent path, so a folder is created only when the output path names
    // one.
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    lirra::write_file_atomic(out, bytes);
  } catch (const std::exception& e) {
    std::cerr << "voxcpm_make_gguf: " << e.what() << "\n";
    // Only a failure to create the folder or write the file gives exit code 1.
    return 1;
  }
  return 0;
}
