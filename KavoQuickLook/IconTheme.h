#pragma once

namespace kavo {

// Outside a desktop that names its icon theme (a bare X session, the offscreen platform),
// Qt looks for icons nowhere: this points it at the system's icon folders and their
// common theme, so the window still shows an archive icon.
void useSystemIconTheme();

}  // namespace kavo
