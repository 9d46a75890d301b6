/*
 * Looks up files compiled into the program, renders them and writes the result to private
 * directories. NewAsset ties a source in a tree to a target and parses it if it is a template;
 * Execute turns that into an in-memory file, and Sink puts the file on disk. Preparing a target,
 * checking it and writing it go through the same directory check, so they agree on what counts as
 * private. Failures come back as errors, except in MustAsset, which ends the program.
 */
#include "pkg/assets/asset.hpp"

#include "base/fatal.hpp"
#include "base/quote.hpp"
#include "pkg/util/atomic_file.hpp"
#include "pkg/util/filepath.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/private_dir.hpp"
#include "pkg/util/trusted_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <istream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace kelp::assets {
namespace {

// The private directory a rendered file goes to, made as needed. A
// failure to open it is one to create the file `path`.
Expected<util::Directory> OpenTargetDirectory(const std::string& targetDir, const std::string& path) {
  auto opened = OpenManifestDirectory(targetDir, true, "open " + path);
  if (!opened) {
    // The prefix tells two kinds of failure apart. A plain open failure starts with the "open
    // <path>" text passed above and is reworded as a failed create; a message about an unsuitable
    // directory keeps its own wording, since it already says what to do.
    const std::string cause = opened.error().Message();
    if (cause.starts_with("open ")) return MakeError(fmt::format("create file {} failed: {}", path, cause));
    return std::unexpected(opened.error());
  }
  // With create set, a missing directory is made instead of reported as nullopt, so the inner
  // optional holds a value here.
  return std::move(**opened);
}

std::unexpected<Error> NotExist(std::string_view path) {
  return MakeError(fmt::format("open {}: file does not exist", path));
}

Expected<mode_t> ParsePermissions(std::string_view text) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 8);
  // The parse stops at the first character that is not an octal digit: "0680" stops at the "8",
  // before the end, and is refused instead of being read as 06.
  if (text.empty() || ec == std::errc::invalid_argument || ptr != end) {
    return MakeError(fmt::format("parsing {}: invalid syntax", Quote(text)));
  }
  // The limit is the twelve mode bits, so "7777" passes and "10000" does not. On overflow
  // from_chars leaves value at 0, so the error code has to be tested as well.
  if (ec == std::errc::result_out_of_range || value > 07777) {
    return MakeError(fmt::format("parsing {}: value out of range", Quote(text)));
  }
  return static_cast<mode_t>(value);
}

}  // namespace

// The path must match exactly. The result is a view of the embedded bytes, while ReadFile returns
// a copy the caller owns.
Expected<std::string_view> FileTree::Open(std::string_view path) const {
  for (std::size_t i = 0; i < m_count; ++i) {
    if (m_files[i].Path == path) return m_files[i].Data;
  }
  return NotExist(path);
}

Expected<std::string> FileTree::ReadFile(std::string_view path) const {
  KELP_TRY_ASSIGN(const std::string_view data, Open(path));
  return std::string(data);
}

Expected<std::vector<std::string>> FileTree::ReadDir(std::string_view path) const {
  std::string prefix(path);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // Exactly one slash ends the prefix, so "addons" and "addons/" list the same folder and "addon"
  // does not match files under "addons/".
  prefix.push_back('/');
  std::set<std::string> names;
  for (std::size_t i = 0; i < m_count; ++i) {
    const std::string_view file = m_files[i].Path;
    if (file.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = file.substr(prefix.size());
    // Keeps the first path part after the prefix. For "a", the files "a/b/x", "a/b/y" and
    // "a/c.yaml" give "b" twice and "c.yaml"; the set drops the repeat and sorts the names.
    names.emplace(rest.substr(0, rest.find('/')));
  }
  // Folders exist here just through the files below them, so no names means no such folder. A
  // file's own path ends here too.
  if (names.empty()) return NotExist(path);
  return std::vector<std::string>(names.begin(), names.end());
}

std::string Asset::TargetPath() const { return util::JoinPath(TargetDir, TargetName); }

Status Asset::PrepareTarget() const {
  KELP_TRY(OpenTargetDirectory(TargetDir, TargetPath()));
  return {};
}

// Opens without creating, so a check leaves no new directories behind. The file is then looked up
// in the directory just opened.
Status Asset::CheckPrivate() const {
  const std::string path = TargetPath();
  KELP_TRY_ASSIGN(const std::optional<util::Directory> dir,
                  OpenManifestDirectory(TargetDir, false, "open " + path));
  if (!dir) return {};  // nothing there; kubectl says so
  return util::CheckPrivateFile(*dir, TargetName, path);
}

Expected<std::optional<util::Directory>> OpenManifestDirectory(const std::string& dir, bool create,
                                                               const std::string& failing) {
  return util::OpenPrivateDirectory(util::homedir::ConfigDir(), dir, create, failing);
}

Status Asset::loadData() {
  if (SourcePath.ends_with(".yaml")) return {};
  KELP_TRY_ASSIGN(const std::string_view text, Tree->Open(SourcePath));
  KELP_TRY_ASSIGN(Template parsed, Template::Parse(SourcePath, text));
  // Copies of an asset share this one immutable template. Execute goes by Tmpl and not by the
  // name, so a template asset built without loadData would be written out unrendered.
  Tmpl = std::make_shared<const Template>(std::move(parsed));
  return {};
}

Expected<MemoryAsset> Asset::Execute(const TemplateData& data) const {
  std::string bytes;
  if (Tmpl) {
    KELP_TRY_ASSIGN(bytes, Tmpl->Execute(data));
  } else {
    KELP_TRY_ASSIGN(bytes, Tree->ReadFile(SourcePath));
  }
  MemoryAsset out;
  out.TargetDir = TargetDir;
  out.TargetName = TargetName;
  out.Permissions = Permissions;
  // The length must be taken before the next line moves the bytes away.
  out.Length = bytes.size();
  // Copies of the result share this stream and Sink reads it to the end, so a non-empty result can
  // be written once; a second Sink fails the length check.
  out.Reader = std::make_shared<std::istringstream>(std::move(bytes));
  return out;
}

Status MemoryAsset::Sink() const {
  const std::string path = util::JoinPath(TargetDir, TargetName);
  // The directory is made as needed and held open, so that everything
  // below happens in the directory that was checked.
  KELP_TRY_ASSIGN(const util::Directory opened, OpenTargetDirectory(TargetDir, path));
  const util::Directory* dir = &opened;

  // The new file replaces an old one, or a symbolic link, by rename; an
  // empty directory in the way is removed first, any other stops the write.
  struct stat st {};
  // Links are not followed, so a link to a directory is not taken for a directory and is left for
  // the rename to replace. AT_REMOVEDIR fails on a directory that still has entries, which
  // protects its contents.
  if (::fstatat(dir->Fd(), TargetName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      ::unlinkat(dir->Fd(), TargetName.c_str(), AT_REMOVEDIR) != 0) {
    return MakeError(
        fmt::format("error removing file {}: {}", path, SystemErrorText("remove " + path, errno)));
  }

  const auto mode = ParsePermissions(Permissions);
  if (!mode) {
    return MakeError(
        fmt::format("error converting permissions {} to integer: {}", Permissions, mode.error().Message()));
  }

  // Everything is read before anything is written, so a failing source
  // leaves the old file in place.
  std::string bytes;
  if (Reader) {
    char buffer[8192];
    while (true) {
      Reader->read(buffer, sizeof buffer);
      bytes.append(buffer, static_cast<std::size_t>(Reader->gcount()));
      // A short last read sets both eof and fail, so fail counts as an error just when eof is not
      // set. For 10000 bytes the first read gives 8192 and the second gives 1808 with both flags,
      // and the loop ends normally.
      if (Reader->bad() || (Reader->fail() && !Reader->eof())) {
        return MakeError(fmt::format("write file {} failed: {}", path, "error reading the rendered content"));
      }
      if (Reader->eof()) break;
    }
  }
  // Catches a stream that is shorter or longer than announced before the target is touched.
  // Without a Reader, Length must be 0 and an empty file is written.
  if (bytes.size() != Length) {
    return MakeError(
        fmt::format("{}: expected to write {} bytes, but wrote {} instead", path, Length, bytes.size()));
  }

  // The umask still applies: "0640" under a umask of 077 gives a file with mode 0600.
  const Status written = util::WriteFileAtomicallyIn(*dir, TargetName, path, bytes,
                                                     util::FileMode{.Mode = *mode, .ApplyUmask = true});
  if (!written) {
    // The failed step picks the verb in the message; an error of another kind gives a null pointer
    // and is reported as "write".
    const auto* failure = written.error().As<util::FileWriteFailure>();
    const bool create = failure != nullptr && failure->At == util::FileWriteFailure::Step::Create;
    return MakeError(
        fmt::format("{} file {} failed: {}", create ? "create" : "write", path, written.error().Message()));
  }
  return {};
}

Expected<Asset> NewAsset(const FileTree& tree, std::string sourcePath, std::string targetDir,
                         std::string targetName, std::string permissions) {
  Asset asset;
  // Just the address is kept, so the tree must outlive the asset and its copies.
  asset.Tree = &tree;
  asset.SourcePath = std::move(sourcePath);
  asset.TargetDir = std::move(targetDir);
  asset.TargetName = std::move(targetName);
  asset.Permissions = std::move(permissions);
  KELP_TRY(asset.loadData());
  return asset;
}

Asset MustAsset(const FileTree& tree, std::string sourcePath, std::string targetDir, std::string targetName,
                std::string permissions) {
  // Kept for the failure message, because sourcePath is moved into the call below.
  const std::string source = sourcePath;
  auto asset = NewAsset(tree, std::move(sourcePath), std::move(targetDir), std::move(targetName),
                        std::move(permissions));
  if (!asset) {
    Fatal(fmt::format("new asset failed {}: {}", source, asset.error().Message()));
  }
  return std::move(*asset);
}

std::string DeployDir() { return util::JoinPath(util::homedir::ConfigDir(), "deploy"); }

std::string AddonDir(std::string_view name) {
  return util::JoinPath(util::JoinPath(util::homedir::ConfigDir(), "addon"), name);
}

}  // namespace kelp::assets
