// Where the skin files and images come from.
//
// SkinArchive reads a zip archive in memory with minizip (stored or deflated entries, no password);
// nothing is extracted. ResourceLoader serves skin files and decoded images to the windows: from the
// archive when one is set (the program's ZIPRES 133 resource, see LoadSkinResources), else from a
// folder (orqtool render and tests). An image "name.png" asked for at scale 2 is first looked up as
// "name@2x.png" and, when absent, "name.png" is used stretched. A resource image (res='136'
// restype='PNG') at scale 2 is first looked up as type "PNG@2x" with the same id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/image.h"

namespace uikit {

class SkinArchive {
 public:
  SkinArchive();
  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  // Opens the archive in `bytes`, which must stay valid while it is open (not copied). Closes any
  // archive opened before. False (with the reason) when the bytes are not a zip archive.
  bool Open(std::string_view bytes, std::string* error = nullptr);
  void Close();
  bool IsOpen() const;
  // The bytes of an entry by its name (exact; "/" separates folders; a leading "./" or "/" is
  // dropped). False when absent, encrypted or damaged (the reason in `error`).
  bool Read(std::string_view name, std::string& out, std::string* error = nullptr) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ResourceLoader {
 public:
  ResourceLoader();
  ~ResourceLoader();

  // Serves from an archive in memory ("membuffer"); the bytes must outlive the loader. False when
  // they are not a zip archive (the loader then has no skin files).
  bool SetArchive(std::string_view bytes, std::string* error = nullptr);
  // Serves from a folder instead (used when no archive is set).
  void SetFolder(std::string folder);
  // Forgets the archive and the folder and every cached image.
  void Clear();
  bool HasArchive() const;

  // A skin file's bytes. False when absent.
  bool ReadFile(std::string_view name, std::string& out) const;
  // A decoded image for `scale` (see the @2x rule above); cached. nullptr when absent or not an
  // image (logged once per name).
  ImagePtr LoadImage(std::string_view name, double scale);
  // An image resource of the program (platform::res), with the same @2x rule by type.
  ImagePtr LoadResourceImage(std::string_view type, uint32_t id, double scale);
  // Where resource images come from instead of this program's own resources (orqtool render reads
  // another program's); nullptr: this program's.
  using ResourceReader = std::function<bool(std::string_view type, uint32_t id, std::string& out)>;
  void SetResourceReader(ResourceReader reader);

  // The ids and paths registered from the skin's Image and Xml elements that carry both.
  const std::map<std::string, std::string>& Registered() const { return registered_; }
  void Register(const std::string& id, const std::string& path) { registered_[id] = path; }

 private:
  mutable std::mutex mutex_;
  SkinArchive archive_;
  bool hasArchive_ = false;
  std::string folder_;
  std::map<std::string, ImagePtr> images_;
  std::map<std::string, bool> missingLogged_;
  std::map<std::string, std::string> registered_;
  ResourceReader reader_;
};

}  // namespace uikit
