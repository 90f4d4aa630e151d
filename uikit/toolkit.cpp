/*
 * Finds the embedded skin archive and hands its bytes to the resource loader. It then walks the
 * markup tree of skin.xml and registers an id-to-path entry for each qualifying element.
 */
#include "uikit/toolkit.h"

#include "log/log.h"
#include "platform/resources.h"
#include "uikit/markup.h"

namespace uikit {

void LoadSkinResources(ResourceLoader& resources) {
  std::string_view bytes;
  // A missing or empty resource clears the loader. An archive that fails to open is only logged,
  // and the loader is not cleared.
  if (!platform::res::Find(platform::res::kSkinZip, bytes) || bytes.empty()) {
    resources.Clear();
    return;
  }
  std::string why;
  if (!resources.SetArchive(bytes, &why)) {
    LOG_WARN("skin archive not opened: %s.", why.c_str());
    return;
  }
  // Image and Xml elements of skin.xml with both an id and a path are registered by id.
  std::string skin;
  if (!resources.ReadFile("skin.xml", skin)) return;
  std::unique_ptr<MarkupNode> doc = ParseMarkup(skin);
  if (!doc) return;
  // Walks the tree with an explicit stack instead of recursion. Children are pushed in order and
  // popped from the back, so siblings are visited last to first.
  std::vector<const MarkupNode*> stack{doc.get()};
  while (!stack.empty()) {
    const MarkupNode* n = stack.back();
    stack.pop_back();
    if (n->name == "Image" || n->name == "Xml") {
      bool hasId = false, hasPath = false;
      const std::string& id = n->Attribute("id", &hasId);
      const std::string& path = n->Attribute("path", &hasPath);
      if (hasId && hasPath) resources.Register(id, path);
    }
    for (const auto& c : n->children) stack.push_back(c.get());
  }
}

}  // namespace uikit
