/*
 * Computes file digests with OpenSSL and splits or joins files through staging, so results appear
 * only once they are complete. `digest_hex` streams a descriptor through an EVP context, and
 * `file_checksum` picks the algorithm and refuses anything but a regular file. `split_file` writes
 * the parts into a private staging folder, checks that the source is unchanged, then hard-links
 * each part to its public name, taking back parts already published if one link fails.
 * `combine_files` writes into a staging file beside the output and renames it into place without
 * replacing.
 */
#include "services/local/checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/rename_noreplace.h"
#include "services/local/fs_util.h"
#include "services/local/local_ops_util.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::services::local {

namespace {

// A deleter for `unique_ptr`, so the context is freed on every exit, including a throw.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string digest_hex(int fd, const EVP_MD* md, const char* setup_failure, uint64_t* bytes_read) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw Error(setup_failure);
  // Large reads: the digest, not the system calls, sets the pace. One buffer
  // per thread serves every file that thread hashes.
  constexpr size_t kBuffer = 1 << 20;
  // Allocated once per thread, on that thread's first call, and reused for every later file.
  thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[kBuffer]);
  uint64_t total = 0;
  while (true) {
    ssize_t n = util::read_all(fd, buf.get(), kBuffer);
    if (n < 0) throw Error(last_os_error_text());
    // A read of zero bytes marks the end of the input.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  if (bytes_read) *bytes_read = total;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // Each byte becomes two characters, high nibble first: 0xA7 gives "a7", so SHA-256's 32 bytes
  // give 64 characters.
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

std::string file_checksum(const std::string& path, const std::string& algorithm) {
  util::UniqueFd file(open_for_reading(path));
  if (!file) throw Error("Open failed: " + last_os_error_text());
  int fd = file.get();

  std::string name = ascii_lower(trim_unicode_space(algorithm));
  const EVP_MD* md = nullptr;
  // After normalization an empty name selects SHA-256; any name other than the two listed is
  // refused before the file is checked or read.
  if (name.empty() || name == "sha256") {
    md = EVP_sha256();
  } else if (name == "sha512") {
    md = EVP_sha512();
  } else {
    throw Error("Unsupported checksum algorithm: " + path_text(name));
  }

  // Only a regular file has an end: a device or a FIFO could be read forever.
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error(last_os_error_text());
  // A folder gets the system's EISDIR text; any other non-regular entry gets the generic message.
  if (S_ISDIR(st.st_mode)) throw Error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) throw Error("Select a regular file");
  return digest_hex(fd, md);
}

namespace {

std::string part_name(const std::string& path, uint64_t number) {
  std::string digits = std::to_string(number);
  // Pads the number to at least three digits: 7 gives "{path}.part007", while 1234 gives
  // "{path}.part1234".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return path + ".part" + digits;
}

// Removes a staging folder and the files left in it.
void remove_staging_folder(const std::string& folder, uint64_t count) {
  // Staged files are named 0 to count-1. Only the first `count` are removed, and `rmdir` fails if
  // anything else remains in the folder.
  for (uint64_t i = 0; i < count; ++i) ::unlink((folder + "/" + std::to_string(i)).c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

void split_file(const std::string& path, uint64_t chunk_size) {
  if (chunk_size == 0) throw Error("Chunk size must be positive");
  util::UniqueFd file(open_for_reading(path));
  if (!file) throw Error(last_os_error_text());
  int fd = file.get();
  struct stat source {};
  if (::fstat(fd, &source) != 0) throw Error(last_os_error_text());
  if (!S_ISREG(source.st_mode)) throw Error("Select a regular file");

  std::string folder = parent_of(path).value_or("");
  uint64_t size = static_cast<uint64_t>(source.st_size);
  // Rounds up. Size 10 with chunk 4 gives 2 + 1 = 3 parts of 4, 4 and 2 bytes; an empty file gives
  // 0 parts.
  uint64_t count = size / chunk_size + (size % chunk_size ? 1 : 0);
  for (uint64_t n = 1; n <= count; ++n) {
    struct stat st {};
    // Checked before anything is written, so an existing part stops the split early. A name taken
    // later still fails at `linkat`.
    if (::lstat(part_name(path, n).c_str(), &st) == 0) throw Error("Part already exists: " + path_text(part_name(path, n)));
  }

  // Failures to write a part (a full disk above all) name the part, never
  // the staging folder it is written in first.
  const std::string first_part = part_name(path, 1);
  // The staging folder sits in the source's own folder, so each later hard link stays within one
  // folder and one file system.
  std::string staging = create_unique_dir(folder, ".tmp", 0700, 65536, &first_part);
  auto staged = [&](uint64_t i) { return staging + "/" + std::to_string(i); };
  uint64_t created = 0;
  try {
    uint64_t remaining = size;
    for (uint64_t i = 0; i < count; ++i) {
      const std::string part = part_name(path, i + 1);
      util::UniqueFd out(::open(staged(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (!out) throw Error(last_os_error_text() + " at path \"" + path_text(part) + "\"");
      // Counts files as soon as they are opened, so cleanup removes exactly those that exist.
      created = i + 1;
      uint64_t want = std::min(chunk_size, remaining);
      // `copy_bytes` returns the bytes it copied; fewer than `want` means the source ended early.
      if (copy_bytes(fd, out.get(), want, &part) != want) throw Error("Source changed while splitting");
      remaining -= want;
    }
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) throw Error(last_os_error_text());
    // Compares the path's current status (links followed) with the first `fstat`: device (as 32
    // bits), inode, size and modification time.
    if (static_cast<uint32_t>(now.st_dev) != static_cast<uint32_t>(source.st_dev) || now.st_ino != source.st_ino ||
        now.st_size != source.st_size || now.st_mtim.tv_sec != source.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != source.st_mtim.tv_nsec) {
      throw Error("Source changed while splitting");
    }

    for (uint64_t i = 0; i < count; ++i) {
      // `linkat` never replaces, so a name taken meanwhile fails with EEXIST.
      if (::linkat(AT_FDCWD, staged(i).c_str(), AT_FDCWD, part_name(path, i + 1).c_str(), 0) == 0) continue;
      std::string link_error = last_os_error_text();
      // Take back the parts published so far, each only while it is still
      // the file staged here.
      std::vector<std::string> remaining_parts;
      for (uint64_t k = 0; k < i; ++k) {
        std::string part = part_name(path, k + 1);
        struct stat published {}, mine {};
        if (::lstat(part.c_str(), &published) != 0 || ::lstat(staged(k).c_str(), &mine) != 0) continue;
        // A name that now leads to a different file is left alone, because it is no longer this
        // split's part.
        if (published.st_ino != mine.st_ino || published.st_dev != mine.st_dev) continue;
        if (::unlink(part.c_str()) != 0) remaining_parts.push_back(part);
      }
      throw Error(path_text(part_name(path, i + 1)) + ": " + link_error +
                  ". Remaining parts: " + quoted_list(remaining_parts));
    }
  } catch (...) {
    remove_staging_folder(staging, created);
    throw;
  }
  // The published names are hard links, so removing the staged names leaves the parts in place.
  remove_staging_folder(staging, created);
}

void combine_files(const std::vector<std::string>& parts, const std::string& output) {
  if (parts.empty()) throw Error("No input parts selected");
  struct stat st {};
  // `lstat` counts a dangling link as an existing destination.
  if (::lstat(output.c_str(), &st) == 0) throw Error("Destination exists: " + path_text(output));
  auto folder = parent_of(output);
  if (!folder) throw Error("Invalid output");

  // Failures to write the joined file (a full disk above all) name it, never
  // the staging file it is written as first.
  StagingFile staging = create_staging_file(*folder, &output);
  try {
    util::UniqueFd out = std::move(staging.fd);
    for (const auto& part : parts) {
      util::UniqueFd in(open_for_reading(part));
      if (!in) throw Error(path_text(part) + ": " + last_os_error_text());
      struct stat part_st {};
      if (::fstat(in.get(), &part_st) != 0) throw Error(last_os_error_text());
      if (!S_ISREG(part_st.st_mode)) throw Error("Not a file: " + path_text(part));
      ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      // UINT64_MAX copies each part to its end.
      copy_bytes(in.get(), out.get(), UINT64_MAX, &output);
    }
    // Published without replacing: a name taken meanwhile fails here.
    if (int err = platform::rename_noreplace(staging.path, output)) {
      throw Error("failed to persist temporary file: " + platform::rename_noreplace_error_text(err));
    }
  } catch (...) {
    ::unlink(staging.path.c_str());
    throw;
  }
}

}  // namespace quarn::services::local
