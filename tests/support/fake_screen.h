// A screen without a display: a memory bitmap of any size behind a fake
// graphics driver, so that SCREEN_W and SCREEN_H report that size and page
// flipping works. Shared by the unit tests and the fuzz targets.
#pragma once

// Makes the screen a cleared w by h memory bitmap behind the fake driver.
void test_fake_screen(int w, int h);
