#pragma once

#include "base/embedded_file.hpp"
#include "base/error.hpp"
#include "pkg/assets/template.hpp"
#include "pkg/util/trusted_dir.hpp"

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::assets {

// A read-only file tree compiled into the program (see kelp_embed_files).
// Paths use "/" and start with the tree's top folder.
class FileTree {
 public:
  FileTree(const EmbeddedFile* files, std::size_t count) : m_files(files), m_count(count) {}

  // The bytes of one file; "open <path>: file does not exist" when missing.
  Expected<std::string_view> Open(std::string_view path) const;
  Expected<std::string> ReadFile(std::string_view path) const;
  // The sorted names directly inside a folder (files and sub-folders).
  Expected<std::vector<std::string>> ReadDir(std::string_view path) const;

 private:
  const EmbeddedFile* m_files;
  std::size_t m_count;
};

// A rendered file waiting to be written by Sink.
struct MemoryAsset {
  std::string TargetDir;
  std::string TargetName;
  std::string Permissions;
  std::shared_ptr<std::istream> Reader;
  std::size_t Length = 0;

  // Writes the file TargetDir/TargetName into a private directory (see
  // OpenManifestDirectory), creating missing directories. The content goes to a temporary file beside the
  // target, created with the final permission bits (Permissions less the
  // umask), flushed to disk and renamed over the target, so an earlier file
  // is either replaced whole or left untouched, never half-written. A
  // symbolic link at the target is replaced, not written through; an empty
  // directory there is removed first.
  Status Sink() const;
};

// One built-in file and where its rendered form is written.
class Asset {
 public:
  const FileTree* Tree = nullptr;
  std::string SourcePath;
  std::string TargetDir;
  std::string TargetName;
  std::string Permissions;
  // Present exactly when the source is a template (any name not ending in
  // ".yaml").
  std::shared_ptr<const Template> Tmpl;

  bool IsTemplate() const { return Tmpl != nullptr; }

  // Reads and parses the source when it is a template. Plain sources are
  // not read here, so a wrong path only shows in Execute.
  Status loadData();

  // Renders the asset: a template with `data`, a plain file as it is.
  Expected<MemoryAsset> Execute(const TemplateData& data = {}) const;

  // The read-only operations of the tree.
  Expected<std::string_view> Open(std::string_view path) const { return Tree->Open(path); }
  Expected<std::string> ReadFile(std::string_view path) const { return Tree->ReadFile(path); }
  Expected<std::vector<std::string>> ReadDir(std::string_view path) const { return Tree->ReadDir(path); }

  // The path the rendered file is written to: TargetDir and TargetName
  // joined with "/".
  std::string TargetPath() const;

  // Makes and checks the directory the rendered file goes to, as Sink
  // does and with Sink's messages, so that a command can refuse an unsafe
  // directory before it changes anything in the cluster.
  Status PrepareTarget() const;

  // Checks, before kubectl reads the written file by its path, that nobody
  // but the effective user can change it: its directories as
  // OpenManifestDirectory checks them, and the file itself, which must be
  // missing (kubectl then says so) or a regular file of the user's own.
  Status CheckPrivate() const;
};

Expected<Asset> NewAsset(const FileTree& tree, std::string sourcePath, std::string targetDir,
                         std::string targetName, std::string permissions);

// NewAsset for built-in data; a failure means the program itself is broken
// and ends it with "new asset failed <source>: <error>".
Asset MustAsset(const FileTree& tree, std::string sourcePath, std::string targetDir, std::string targetName,
                std::string permissions);

// Opens the directory where rendered files go, checked as private from the
// configuration directory ~/.kelp down (util::OpenPrivateDirectory; a
// directory elsewhere is checked from itself down). With `create`, missing
// directories are made 0700; without, a missing one gives nullopt.
// `failing` says what the caller was about to do.
Expected<std::optional<util::Directory>> OpenManifestDirectory(const std::string& dir, bool create,
                                                               const std::string& failing);

// Where rendered cluster files go: ~/.kelp/deploy.
std::string DeployDir();
// Where an add-on's rendered files go: ~/.kelp/addon/<name>.
std::string AddonDir(std::string_view name);

// Permission text of rendered manifests, and of the files that hold a
// credential (the node kubeconfig and the bootstrap token secret), which
// must not be readable by anyone but the owner.
inline constexpr std::string_view kAssetPermissions = "0640";
inline constexpr std::string_view kCredentialPermissions = "0600";

}  // namespace kelp::assets
