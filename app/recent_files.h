#pragma once
// The recent-file list: at most eight paths, the latest first, kept in the profile under
// "Recent File List" as "File1" to "File8".

#include <QString>
#include <QStringList>

namespace vorbix {

class RecentFileList {
 public:
  static constexpr int kMaxEntries = 8;

  // Reads the list from the profile.
  void load();
  // Puts the path first (removing an earlier entry of it) and writes the list back.
  void add(const QString& path);
  const QStringList& paths() const { return paths_; }

 private:
  void save() const;
  QStringList paths_;
};

}  // namespace vorbix
