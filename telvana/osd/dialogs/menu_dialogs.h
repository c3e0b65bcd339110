#pragma once
// The menus of the OSD: main menu (109), television and radio favourites
// (112, 111), recordings (110), timer list (108), timer programming (116),
// audio language (114) and video (115), each made in its slot of `manager`.
//
// Threads: the user-interface thread only.
namespace telvana::osd {

class OsdManager;

void CreateMenuDialogs(OsdManager& manager);

} // namespace telvana::osd
