// What a playlist tile asks of the strip that holds it: its buttons' requests. GUI
// thread only.
#pragma once

class HXPlaylistItemViewController;

class HXPlaylistItemDelegate {
 public:
  virtual ~HXPlaylistItemDelegate() = default;
  virtual void removeVideoRequest(HXPlaylistItemViewController* item) = 0;
  virtual void moveUpVideoRequest(HXPlaylistItemViewController* item) = 0;
  virtual void moveDownVideoRequest(HXPlaylistItemViewController* item) = 0;
  virtual void showFileDialogRequest(HXPlaylistItemViewController* item) = 0;
};
