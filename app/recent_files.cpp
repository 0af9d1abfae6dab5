/*
 * Keeps the recent paths in QSettings. load drops empty and repeated entries. add moves a path to
 * the front, trims the list to eight and rewrites the group.
 */
#include "app/recent_files.h"

#include <QSettings>

namespace vorbix {

namespace {

const QString kSection = QStringLiteral("Recent File List");

// Keys count from 1: index 0 is File1.
QString entryKey(int index) { return QStringLiteral("File%1").arg(index + 1); }

}  // namespace

void RecentFileList::load() {
  paths_.clear();
  QSettings profile;
  profile.beginGroup(kSection);
  for (int i = 0; i < kMaxEntries; ++i) {
    const QString path = profile.value(entryKey(i)).toString();
    if (!path.isEmpty() && !paths_.contains(path)) paths_.append(path);
  }
}

void RecentFileList::add(const QString& path) {
  if (path.isEmpty()) return;
  paths_.removeAll(path);
  paths_.prepend(path);
  while (paths_.size() > kMaxEntries) paths_.removeLast();
  save();
}

void RecentFileList::save() const {
  QSettings profile;
  profile.beginGroup(kSection);
  // The group is emptied first, so keys left from a longer list do not stay.
  profile.remove(QString());
  for (int i = 0; i < static_cast<int>(paths_.size()); ++i) profile.setValue(entryKey(i), paths_[i]);
}

}  // namespace vorbix
