#pragma once

#include "base/embedded_file.hpp"
#include "base/error.hpp"
#include "pkg/assets/template.hpp"

#include <cstddef>
#include <istream>
#include <memory>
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

  // Writes the file TargetDir/TargetName, creating missing directories
  // (0777 less the umask). The content goes to a temporary file beside the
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
};

Expected<Asset> NewAsset(const FileTree& tree, std::string sourcePath, std::string targetDir,
                         std::string targetName, std::string permissions);

// NewAsset for built-in data; a failure means the program itself is broken
// and ends it with "new asset failed <source>: <error>".
Asset MustAsset(const FileTree& tree, std::string sourcePath, std::string targetDir, std::string targetName,
                std::string permissions);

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
