#pragma once

#include "base/error.hpp"
#include "pkg/util/trusted_dir.hpp"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelp::util {

// How WriteFileAtomicallyIn chooses the permission bits of the file it writes.
struct FileMode {
  mode_t Mode = 0600;
  // When set and the file exists, its permission bits are kept instead.
  bool KeepExisting = false;
  // When set, the process's umask narrows Mode, as for a newly created file.
  bool ApplyUmask = false;
  // When set and the file exists, the new file gets its owner and group, as
  // far as the process may give them away (root may; others keep their own).
  bool KeepOwner = false;
};

// Where a file is: its directory, held open, and its name there. `Path`
// names it in messages.
struct FilePlace {
  Directory Dir;
  std::string Name;
  std::string Path;
};

// Finds the file `path` names: its directory is walked as OpenDirectory
// walks, and symbolic links at its name are followed while they are
// trusted. Fails with "open <path>: <reason>" or the refusal of a link.
// Reading and writing the file through the place it returns reach the same
// file, whatever is done to the path in between.
Expected<FilePlace> ResolveFile(const std::string& path);

// The directory part of `path` ("." when it has none) and its last part.
std::string DirectoryOf(const std::string& path);
std::string BaseOf(const std::string& path);

// What a failed WriteFileAtomicallyIn carries: the step that failed, for
// callers that report making the file apart from writing it.
struct FileWriteFailure : ErrorDetail {
  enum class Step { Create, Write };
  FileWriteFailure(Step at, std::string message) : At(at), Message(std::move(message)) {}
  std::string Text() const override { return Message; }

  Step At;  // Create: the temporary file could not be made or given its bits
  std::string Message;
};

// Replaces the file `name` in a directory already open with `data`, so
// that readers see either the old or the new content, never a mix or a
// truncated file: the data goes to a temporary file in the same directory
// (created with the final permission bits, never wider), is flushed to
// disk, and is renamed over the target. Where the file system allows, the
// temporary file has no name until its content is complete (O_TMPFILE),
// so that a process killed while writing leaves no copy behind; otherwise,
// or for the moment before the rename, it is "<name>.tmp-XXXXXX". A link at `name` is replaced, never
// followed, and has no permission bits or owner to keep. On failure the
// previous file is untouched and the temporary file is removed. Errors name
// the file as `path` and carry a FileWriteFailure.
Status WriteFileAtomicallyIn(const Directory& dir, const std::string& name, const std::string& path,
                             std::string_view data, FileMode mode);

// Whether `candidate` is a temporary name WriteFileAtomicallyIn gives for
// `name`: "<name>.tmp-" and six letters or digits.
bool IsTempNameOf(std::string_view candidate, std::string_view name);

// Removes what a write of `name` that was killed may have left in `dir`:
// the entries whose names IsTempNameOf matches. Only for a caller that
// holds the lock serialising all writes of `name`, so that no write in
// progress loses its file. Failures are ignored.
void RemoveStaleTempFiles(const Directory& dir, const std::string& name);

}  // namespace kelp::util
