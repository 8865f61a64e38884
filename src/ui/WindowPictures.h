#pragma once

// Whether the window reads its pictures from "images/" under the working directory. A window
// no one sees (a headless replay) needs none; without them it shows no pictures, and every
// figure, the score too, stays the same.
enum class WindowPictures
{
    Shown,
    None,
};
