// A volume's label, in its root folder and its boot sector.
#include "dos/label.h"

#include <algorithm>
#include <vector>

#include "dos/check.h"
#include "dos/code_page.h"

namespace quarnel {
namespace {

// Where the label lies in a boot sector with the extended fields.
constexpr std::size_t kBootLabelAt = 43;

constexpr std::array<char, 11> kNoName = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

}  // namespace

// The first label entry in folder order wins.
std::string ReadLabel(const Store& store, const Volume& volume) {
  Folder root;
  if (ReadFolder(store, volume, 0, root)) return "";
  for (const Entry& e : Entries(root)) {
    if (!e.IsLabel()) continue;
    // A label fills all eleven bytes as one run with no dot before the last three, so "MY DISK
    // " gives "MY DISK". Padding is cut from the raw bytes, before they are decoded.
    std::string text(e.name.data(), e.name.size());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return Escaped(DecodeBytes(text, NamesCodePage()));
  }
  return "";
}

Error WriteLabel(Change& change, const std::array<char, 11>& label, bool remove) {
  Store& store = change.store;
  const Volume& v = change.volume;
  Folder* root = nullptr;
  if (Error e = FolderAt(change, 0, root)) return e;
  // `old` points into this vector, which must therefore outlive the edit below.
  const std::vector<Entry> entries = Entries(*root);
  const auto old =
      std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.IsLabel(); });
  FolderEntry entry;
  entry.name = label;
  entry.attributes = kAttrLabel;
  entry.written = change.made;
  // Removing a label that isn't there edits nothing, yet the boot sector's copy is still reset
  // below.
  if (remove) {
    if (old != entries.end()) RemoveEntry(change, *root, *old);
  } else if (old != entries.end()) {
    SetEntry(change, *root, *old, entry);
  } else if (Error e = AddEntry(change, *root, entry, "")) {
    return Error::Because(e.cause(), RootPath(v), e.what());
  }
  // A failed commit returns here, with the boot sector's copy not yet touched.
  if (Error e = Commit(change)) return e;
  // Without the extended fields, bytes 43 to 53 hold no label and must not be overwritten.
  if (!v.bpb.extended) return {};
  // The whole sector is read and written back so that everything around the label stays as it was.
  std::uint8_t boot[512];
  if (Error e = StoreRead(store, v.Offset(), boot, sizeof boot)) return e;
  const std::array<char, 11>& stored = remove ? kNoName : label;
  std::copy(stored.begin(), stored.end(), boot + kBootLabelAt);
  if (Error e = StoreWrite(store, v.Offset(), boot, sizeof boot)) return e;
  return StoreFlush(store);
}

}  // namespace quarnel
