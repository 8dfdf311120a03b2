#include "gguf.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lirra::voxcpm {

namespace {

enum ValueType : std::uint32_t {
  UINT8 = 0,
  INT8 = 1,
  UINT16 = 2,
  INT16 = 3,
  UINT32 = 4,
  INT32 = 5,
  FLOAT32 = 6,
  BOOL = 7,
  STRING = 8,
  ARRAY = 9,
  UINT64 = 10,
  INT64 = 11,
  FLOAT64 = 12,
};

constexpr std::uint32_t GGML_TYPE_F32 = 0;
constexpr std::uint32_t GGML_TYPE_F16 = 1;
constexpr std::uint32_t MAX_DIMS = 4;
constexpr std::uint64_t DEFAULT_ALIGNMENT = 32;

// Bounded little-endian reads from the file: every length is checked against what is left of the
// file before anything is allocated, so a damaged header cannot ask for gigabytes. Only the header
// is read; the tensor data of a real model stays on disk.
class Reader {
 public:
  Reader(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}

  std::uint64_t left() const { return size_ - at_; }
  std::uint64_t position() const { return at_; }
  std::uint64_t size() const { return size_; }

  template <typename T>
  T scalar(const char* what) {
    T v;
    read(&v, sizeof(T), what);  // little-endian host
    return v;
  }

  std::string raw(std::uint64_t len, const char* what) {
    need(len, what);
    std::string s(len, '\0');
    read(s.data(), len, what);
    return s;
  }

  std::string string(const char* what) { return raw(scalar<std::uint64_t>(what), what); }

  void skip(std::uint64_t n, const char* what) {
    need(n, what);
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    at_ += n;
  }

 private:
  void need(std::uint64_t n, const char* what) const {
    if (n > left()) throw GgufError(std::string("truncated GGUF file (") + what + ")");
  }
  void read(void* p, std::uint64_t n, const char* what) {
    need(n, what);
    if (!in_.read(static_cast<char*>(p), static_cast<std::streamsize>(n))) {
      throw GgufError(std::string("cannot read GGUF file (") + what + ")");
    }
    at_ += n;
  }
  std::ifstream& in_;
  const std::uint64_t size_;
  std::uint64_t at_ = 0;
};

std::uint64_t scalar_size(std::uint32_t type) {
  switch (type) {
    case UINT8:
    case INT8:
    case BOOL:
      return 1;
    case UINT16:
    case INT16:
      return 2;
    case UINT32:
    case INT32:
    case FLOAT32:
      return 4;
    case UINT64:
    case INT64:
    case FLOAT64:
      return 8;
    default:
      return 0;
  }
}

std::string read_scalar_text(Reader& r, std::uint32_t type) {
  switch (type) {
    case UINT8:
      return std::to_string(r.scalar<std::uint8_t>("value"));
    case INT8:
      return std::to_string(r.scalar<std::int8_t>("value"));
    case UINT16:
      return std::to_string(r.scalar<std::uint16_t>("value"));
    case INT16:
      return std::to_string(r.scalar<std::int16_t>("value"));
    case UINT32:
      return std::to_string(r.scalar<std::uint32_t>("value"));
    case INT32:
      return std::to_string(r.scalar<std::int32_t>("value"));
    case UINT64:
      return std::to_string(r.scalar<std::uint64_t>("value"));
    case INT64:
      return std::to_string(r.scalar<std::int64_t>("value"));
    case FLOAT32: {
      std::ostringstream s;
      s << r.scalar<float>("value");
      return s.str();
    }
    case FLOAT64: {
      std::ostringstream s;
      s << r.scalar<double>("value");
      return s.str();
    }
    case BOOL: {
      const auto b = r.scalar<std::uint8_t>("value");
      if (b > 1) throw GgufError("GGUF metadata holds a bad boolean");
      return b ? "true" : "false";
    }
    case STRING:
      return r.string("string value");
    default:
      throw GgufError("GGUF metadata holds an unknown value type " + std::to_string(type));
  }
}

std::string read_value(Reader& r, std::uint32_t type) {
  if (type != ARRAY) return read_scalar_text(r, type);
  const auto elem_type = r.scalar<std::uint32_t>("array type");
  const auto count = r.scalar<std::uint64_t>("array length");
  if (elem_type == ARRAY) throw GgufError("GGUF metadata holds a nested array");
  if (elem_type == STRING) {
    // Each string needs at least its 8-byte length.
    if (count > r.left() / 8) throw GgufError("truncated GGUF file (string array)");
    for (std::uint64_t i = 0; i < count; ++i) r.string("string array");
  } else {
    const std::uint64_t size = scalar_size(elem_type);
    if (size == 0) {
      throw GgufError("GGUF metadata holds an unknown value type " + std::to_string(elem_type));
    }
    if (count > r.left() / size) throw GgufError("truncated GGUF file (array)");
    r.skip(count * size, "array");
  }
  return "[" + std::to_string(count) + " items]";
}

void put_bytes(std::string& out, const void* p, size_t n) {
  out.append(static_cast<const char*>(p), n);
}

template <typename T>
void put(std::string& out, T v) {
  put_bytes(out, &v, sizeof v);
}

void put_string(std::string& out, const std::string& s) {
  put<std::uint64_t>(out, s.size());
  out += s;
}

}  // namespace

std::string GgufInfo::get(const std::string& key, const std::string& fallback) const {
  const auto it = metadata.find(key);
  return it == metadata.end() ? fallback : it->second;
}

GgufInfo read_gguf(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) throw GgufError("cannot open model file " + path.string());
  Reader r(in, file_size);
  if (file_size < 4 || r.raw(4, "magic") != "GGUF") {
    throw GgufError("not a GGUF model file (bad magic): " + path.string());
  }
  GgufInfo info;
  info.version = r.scalar<std::uint32_t>("version");
  if (info.version < GGUF_MIN_VERSION || info.version > GGUF_MAX_VERSION) {
    throw GgufError("unsupported GGUF version " + std::to_string(info.version));
  }
  info.tensor_count = r.scalar<std::uint64_t>("tensor count");
  const auto kv_count = r.scalar<std::uint64_t>("metadata count");
  // A key/value entry needs at least 8 (key length) + 4 (type) + 1 bytes.
  if (kv_count > r.left() / 13) throw GgufError("truncated GGUF file (metadata)");
  for (std::uint64_t i = 0; i < kv_count; ++i) {
    std::string key = r.string("metadata key");
    if (key.empty()) throw GgufError("GGUF metadata holds an empty key");
    const auto type = r.scalar<std::uint32_t>("metadata type");
    info.metadata[std::move(key)] = read_value(r, type);
  }
  if (info.get("general.architecture").empty()) {
    throw GgufError("GGUF metadata lacks general.architecture");
  }
  std::uint64_t alignment = DEFAULT_ALIGNMENT;
  if (const auto a = info.get("general.alignment"); !a.empty()) {
    const auto [end, err] = std::from_chars(a.data(), a.data() + a.size(), alignment);
    if (err != std::errc() || end != a.data() + a.size() || alignment == 0 ||
        (alignment & (alignment - 1)) != 0) {
      throw GgufError("GGUF alignment is not a power of two");
    }
  }
  // A tensor description needs at least 8 + 4 + 4 + 8 bytes.
  if (info.tensor_count > r.left() / 24) throw GgufError("truncated GGUF file (tensors)");
  struct Extent {
    std::uint64_t offset, bytes;
  };
  std::vector<Extent> extents;
  for (std::uint64_t i = 0; i < info.tensor_count; ++i) {
    info.tensor_names.push_back(r.string("tensor name"));
    const auto n_dims = r.scalar<std::uint32_t>("tensor dimensions");
    if (n_dims == 0 || n_dims > MAX_DIMS) throw GgufError("GGUF tensor has a bad dimension count");
    std::uint64_t elements = 1;
    for (std::uint32_t d = 0; d < n_dims; ++d) {
      const auto dim = r.scalar<std::uint64_t>("tensor shape");
      if (dim == 0 || elements > (UINT64_MAX / dim)) throw GgufError("GGUF tensor has a bad shape");
      elements *= dim;
    }
    const auto type = r.scalar<std::uint32_t>("tensor type");
    const auto offset = r.scalar<std::uint64_t>("tensor offset");
    if (offset % alignment != 0) throw GgufError("GGUF tensor data is not aligned");
    if (type == GGML_TYPE_F32 || type == GGML_TYPE_F16) {
      const std::uint64_t width = type == GGML_TYPE_F32 ? 4 : 2;
      if (elements > UINT64_MAX / width) throw GgufError("GGUF tensor has a bad shape");
      extents.push_back({offset, elements * width});
    } else {
      extents.push_back({offset, 1});
    }
  }
  const std::uint64_t data_start = (r.position() + alignment - 1) / alignment * alignment;
  for (const auto& e : extents) {
    if (data_start > r.size() || e.offset > r.size() - data_start ||
        e.bytes > r.size() - data_start - e.offset) {
      throw GgufError("truncated GGUF file (tensor data)");
    }
  }
  return info;
}

std::string build_gguf(const std::vector<std::pair<std::string, GgufValue>>& metadata,
                       const std::vector<GgufTensor>& tensors) {
  std::string out = "GGUF";
  put<std::uint32_t>(out, 3);
  put<std::uint64_t>(out, tensors.size());
  put<std::uint64_t>(out, metadata.size());
  for (const auto& [key, value] : metadata) {
    put_string(out, key);
    switch (value.kind) {
      case GgufValue::Kind::U32:
        put<std::uint32_t>(out, UINT32);
        put<std::uint32_t>(out, value.u32);
        break;
      case GgufValue::Kind::F32:
        put<std::uint32_t>(out, FLOAT32);
        put<float>(out, value.f32);
        break;
      case GgufValue::Kind::String:
        put<std::uint32_t>(out, STRING);
        put_string(out, value.text);
        break;
    }
  }
  std::uint64_t offset = 0;
  for (const auto& t : tensors) {
    put_string(out, t.name);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(t.dims.size()));
    for (const auto d : t.dims) put<std::uint64_t>(out, d);
    put<std::uint32_t>(out, GGML_TYPE_F32);
    put<std::uint64_t>(out, offset);
    offset += (t.values.size() * 4 + DEFAULT_ALIGNMENT - 1) / DEFAULT_ALIGNMENT * DEFAULT_ALIGNMENT;
  }
  out.resize((out.size() + DEFAULT_ALIGNMENT - 1) / DEFAULT_ALIGNMENT * DEFAULT_ALIGNMENT, '\0');
  for (const auto& t : tensors) {
    put_bytes(out, t.values.data(), t.values.size() * 4);
    out.resize((out.size() + DEFAULT_ALIGNMENT - 1) / DEFAULT_ALIGNMENT * DEFAULT_ALIGNMENT, '\0');
  }
  return out;
}

}  // namespace lirra::voxcpm
