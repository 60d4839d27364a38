#include "terminal/library_failure.hpp"

#include "terminal/library_identity.hpp"

namespace terminal {
namespace {

std::string joined(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) text += (text.empty() ? "" : "; ") + folder;
  return text.empty() ? "none" : text;
}

std::string kindKey(const LibraryFailure& failure) {
  switch (failure.kind) {
    case LibraryFailure::Kind::notFound:
      return failure.fileName + " not found";
    case LibraryFailure::Kind::notLoadable:
      return failure.fileName + " not loadable";
    case LibraryFailure::Kind::exportMissing:
      return failure.fileName + " without " + failure.exportName;
  }
  return {};
}

}  // namespace

std::string failureRecord(const LibraryFailure& failure) {
  switch (failure.kind) {
    case LibraryFailure::Kind::notFound:
      return failure.fileName + " is in none of the folders searched: " + joined(failure.searched);
    case LibraryFailure::Kind::notLoadable:
      return failure.fileName + " found at " + failure.path + " cannot be loaded: " + failure.error +
             " (folders searched: " + joined(failure.searched) + ")";
    case LibraryFailure::Kind::exportMissing:
      return failure.exportName + " is missing from " + (failure.path.empty() ? failure.fileName : failure.path) +
             ": " + failure.error;
  }
  return {};
}

NoticeParts failureNoticeParts(const LibraryFailure& failure) {
  switch (failure.kind) {
    case LibraryFailure::Kind::notFound:
      if (failure.searched.empty()) return {"No se encuentra " + failure.fileName, "", ""};
      return {"No se encuentra " + failure.fileName + " en ", failure.searched.front(), ""};
    case LibraryFailure::Kind::notLoadable:
      return {"No se puede cargar " + failure.fileName + " de ", std::string(folderOf(failure.path)),
              ": " + failure.error};
    case LibraryFailure::Kind::exportMissing:
      return {"Falta la función " + failure.exportName + " en " + failure.fileName, "", ""};
  }
  return {};
}

std::string failureNotice(const LibraryFailure& failure) {
  const NoticeParts parts = failureNoticeParts(failure);
  return parts.lead + parts.folder + parts.tail;
}

bool FailureNotices::firstOfItsKind(const LibraryFailure& failure) {
  std::lock_guard<std::mutex> hold(lock_);
  return told_.insert(kindKey(failure)).second;
}

void FailureNotices::libraryLoaded() {
  std::lock_guard<std::mutex> hold(lock_);
  told_.clear();
}

}  // namespace terminal
