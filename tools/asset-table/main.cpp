// Build step: turns the web bundle folder into the embedded asset table.
//
//   asset-table BUNDLE_DIR OUTPUT_BASE SYMBOL
//
// writes
//   OUTPUT_BASE.bin  every file's Brotli stream, back to back in slot order
//   OUTPUT_BASE.S    places the .bin in read-only data with .incbin (no C array for the bytes, so a
//                    bundle of hundreds of megabytes assembles in moments)
//   OUTPUT_BASE.cpp  defines `const pelsor::AssetTable pelsor::SYMBOL`: keys, displacement pairs,
//                    script hashes, and entries pointing into the .bin's bytes
//   OUTPUT_BASE.d    a depfile naming every file and folder of the bundle, so the build runs this
//                    step again when a file is changed, added or removed

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/asset-table/placement.h"

namespace fs = std::filesystem;

namespace {

// The first hash key tried; later ones follow from it (see place()).
constexpr std::uint64_t k_first_hash_key = 0xB33780D1DB3DCB27ULL;
// Quality 8 compresses a 150 MB bundle in seconds on a few cores. Quality 9 costs libbrotli 1.0.9
// about 85 ms of set-up per stream with a 22-bit window (minutes for a bundle of small files) for
// some 3 % less, and 10 and 11 take minutes on large files.
constexpr int k_quality = 8;
constexpr int k_window_bits = 22;

struct BundleFile {
  std::string key;  // "/" + path relative to the bundle folder, "/" between segments
  fs::path path;
  std::vector<std::uint8_t> stored;  // the Brotli stream
  std::string script_hash;           // CSP source for ".js" files, else empty
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "asset-table: %s\n", message.c_str());
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return bytes;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes, const fs::path& path) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) fail(path.string() + " is too large to compress");
  std::vector<std::uint8_t> out(capacity);
  std::size_t size = capacity;
  // An empty input gives the one-byte empty stream.
  if (!BrotliEncoderCompress(k_quality, k_window_bits, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                             out.data())) {
    fail("cannot compress " + path.string());
  }
  out.resize(size);
  return out;
}

std::string script_hash(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

bool is_script(const std::string& key) { return key.size() >= 3 && key.ends_with(".js"); }

// Lists the bundle's regular files (symbolic links to files count) and its folders. A symbolic
// link to a folder stops the step: the listing does not descend into it, so its files would be
// missing from the table without a word.
void walk(const fs::path& root, std::vector<BundleFile>& files, std::vector<fs::path>& folders) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) fail("web bundle folder " + root.string() + " does not exist");
  folders.push_back(root);
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) fail("cannot list " + root.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) fail("cannot list " + root.string() + ": " + ec.message());
    const fs::path& path = it->path();
    if (it->is_symlink(ec) && it->is_directory(ec)) {
      fail("web bundle folder " + root.string() + " holds " + path.string() +
           ", a link to a folder, whose files would be left out; put the folder itself there");
    }
    if (it->is_directory(ec)) {
      folders.push_back(path);
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    files.push_back({"/" + path.lexically_relative(root).generic_string(), path, {}, {}});
  }
  if (ec) fail("cannot list " + root.string() + ": " + ec.message());
  if (files.empty()) fail("web bundle folder " + root.string() + " holds no files");
  std::sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) { return a.key < b.key; });
}

void compress_all(std::vector<BundleFile>& files) {
  // Largest files first, so that no thread is left with a big one at the end.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::uintmax_t> sizes(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    sizes[i] = fs::file_size(files[i].path, ec);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
      BundleFile& file = files[order[i]];
      std::vector<std::uint8_t> bytes = read_file(file.path);
      file.stored = compress(bytes, file.path);
      if (is_script(file.key)) file.script_hash = script_hash(bytes);
    }
  };
  unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 32));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

// A C++ string literal with every byte outside plain printable ASCII written as an octal escape.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

// A path inside the assembler's double quotes.
std::string asm_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A path in a Makefile-style depfile as Ninja reads it.
std::string depfile_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) fail("cannot write " + path.string());
}

void write_bytes(const fs::path& path, const std::vector<const BundleFile*>& in_slot_order) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const BundleFile* file : in_slot_order) {
    out.write(reinterpret_cast<const char*>(file->stored.data()), static_cast<std::streamsize>(file->stored.size()));
  }
  out.close();
  if (!out) fail("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: asset-table BUNDLE_DIR OUTPUT_BASE SYMBOL\n");
    return 2;
  }
  if (sodium_init() < 0) fail("libsodium failed to initialise");
  const fs::path root = fs::absolute(argv[1]).lexically_normal();
  const std::string base = fs::absolute(argv[2]).string();
  const std::string symbol = argv[3];
  const std::string blob_symbol = "pelsor_" + symbol + "_bytes";

  std::vector<BundleFile> files;
  std::vector<fs::path> folders;
  walk(root, files, folders);
  compress_all(files);

  std::vector<std::string> keys;
  for (const auto& file : files) keys.push_back(file.key);
  auto placement = pelsor::asset_table::place(keys, k_first_hash_key);
  if (!placement) fail("no hash key places the " + std::to_string(keys.size()) + " files of " + root.string());

  std::vector<const BundleFile*> in_slot_order;
  for (std::size_t index : placement->slot_keys) in_slot_order.push_back(&files[index]);
  std::uint64_t total = 0;
  for (const BundleFile* file : in_slot_order) total += file->stored.size();

  write_bytes(base + ".bin", in_slot_order);

  std::ostringstream s;
  s << "# Generated by asset-table. Do not edit.\n"
    << "\t.section .rodata." << blob_symbol << ",\"a\",@progbits\n"
    << "\t.balign 64\n"
    << "\t.globl " << blob_symbol << "\n"
    << "\t.type " << blob_symbol << ", @object\n"
    << blob_symbol << ":\n"
    << "\t.incbin " << asm_string(base + ".bin") << "\n"
    << "\t.size " << blob_symbol << ", . - " << blob_symbol << "\n"
    << "\t.section .note.GNU-stack,\"\",@progbits\n";
  write_text(base + ".S", s.str());

  std::ostringstream c;
  c << "// Generated by asset-table. Do not edit.\n"
    << "#include \"src/context/asset_table.h\"\n\n"
    << "// " << files.size() << " files, " << total << " bytes stored.\n"
    << "extern \"C\" const std::uint8_t " << blob_symbol << "[" << total << "];\n\n"
    << "namespace pelsor {\n\nnamespace {\n\n"
    << "constexpr const std::uint8_t* k_bytes = " << blob_symbol << ";\n\n"
    << "constexpr Displacement k_displacements[] = {";
  for (std::size_t i = 0; i < placement->displacements.size(); ++i) {
    const auto& d = placement->displacements[i];
    c << (i % 8 == 0 ? "\n    " : " ") << "{" << d.d1 << ", " << d.d2 << "},";
  }
  c << "\n};\n\nconstexpr shell::AssetEntry k_entries[] = {\n";
  std::uint64_t offset = 0;
  for (const BundleFile* file : in_slot_order) {
    c << "    {" << cpp_literal(file->key) << ", {k_bytes + " << offset << ", " << file->stored.size() << "}},\n";
    offset += file->stored.size();
  }
  c << "};\n\n";
  std::size_t script_count = 0;
  for (const auto& file : files) script_count += !file.script_hash.empty();
  if (script_count > 0) {
    c << "constexpr shell::CspHash k_script_hashes[] = {\n";
    for (const auto& file : files) {
      if (!file.script_hash.empty()) {
        c << "    {shell::CspHash::Kind::script, " << cpp_literal(file.script_hash) << "},\n";
      }
    }
    c << "};\n\n";
  }
  char hash_key[32];
  std::snprintf(hash_key, sizeof hash_key, "0x%016llXULL", static_cast<unsigned long long>(placement->hash_key));
  c << "}  // namespace\n\n"
    << "extern const AssetTable " << symbol << " = {\n"
    << "    .assets = {k_displacements, k_entries, " << hash_key << "},\n"
    << "    .script_hashes = " << (script_count > 0 ? "k_script_hashes" : "{}") << ",\n"
    << "    .page_hashes = {{}, {}, " << hash_key << "},\n"
    << "};\n\n}  // namespace pelsor\n";
  write_text(base + ".cpp", c.str());

  std::string deps = depfile_path(base + ".cpp") + ":";
  for (const auto& folder : folders) deps += " \\\n  " + depfile_path(folder.string());
  for (const auto& file : files) deps += " \\\n  " + depfile_path(file.path.string());
  write_text(base + ".d", deps + "\n");
  return 0;
}
