// The previewable formats: which window an extension opens and whether it
// gets a thumbnail.
#include <gtest/gtest.h>

#include <set>

#include "preview/NSFilePreviewFormat.h"

namespace {

// Extensions match only in lowercase with their leading dot, so ".JPG", "jpg" and "" belong to no
// list; among these cases only images, texts, archives and ".mp3" get thumbnails.
TEST(PreviewFormats, EachExtensionGoesToOneWindow) {
  struct Case {
    const char* ext;
    bool image, text, archive, video, audio, thumbnail;
  } const cases[] = {
      {".jpg", 1, 0, 0, 0, 0, 1},   {".pdf", 1, 0, 0, 0, 0, 1},     {".heic", 1, 0, 0, 0, 0, 1},
      {".webp", 1, 0, 0, 0, 0, 1},  {".rtf", 0, 1, 0, 0, 0, 1},     {".chm", 0, 1, 0, 0, 0, 1},
      {".txt", 0, 1, 0, 0, 0, 1},   {".sketch", 0, 0, 1, 0, 0, 1},  {".zip", 0, 0, 1, 0, 0, 1},
      {".mp4", 0, 0, 0, 1, 0, 0},   {".flv", 0, 0, 0, 1, 0, 0},     {".mp3", 0, 0, 0, 0, 1, 1},
      {".wav", 0, 0, 0, 0, 1, 0},   {".flac", 0, 0, 0, 0, 1, 0},    {".mkv", 0, 0, 0, 0, 0, 0},
      {".doc", 0, 0, 0, 0, 0, 0},   {".JPG", 0, 0, 0, 0, 0, 0},     {"jpg", 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
  };
  auto f = NSFilePreviewFormat::shareInstance();
  for (const auto& c : cases) {
    EXPECT_EQ(f->isPreviewImage(c.ext), c.image) << c.ext;
    EXPECT_EQ(f->isPreviewText(c.ext), c.text) << c.ext;
    EXPECT_EQ(f->isPreviewPackge(c.ext), c.archive) << c.ext;
    EXPECT_EQ(f->isPreviewVideo(c.ext), c.video) << c.ext;
    EXPECT_EQ(f->isPreviewAudio(c.ext), c.audio) << c.ext;
    EXPECT_EQ(f->isThumbnailPreview(c.ext), c.thumbnail) << c.ext;
  }
  // These counts pin each list's length, so adding or removing an extension means changing them
  // here too.
  EXPECT_EQ(f->PreviewFile_Image().size(), 22u);
  EXPECT_EQ(f->PreviewFile_Text().size(), 32u);
  EXPECT_EQ(f->PreviewFile_Packge().size(), 5u);
  EXPECT_EQ(f->PreviewFile_Video().size(), 7u);
  EXPECT_EQ(f->PreviewFile_Audio().size(), 24u);
  // No extension stands in two lists.
  std::set<std::string> all;
  size_t count = 0;
  for (const auto* list : {&f->PreviewFile_Image(), &f->PreviewFile_Text(), &f->PreviewFile_Packge(),
                           &f->PreviewFile_Video(), &f->PreviewFile_Audio()}) {
    all.insert(list->begin(), list->end());
    count += list->size();
  }
  EXPECT_EQ(all.size(), count);
  // The cases check ".ogg" as one that is not previewed and ".jpg" as one that is.
  EXPECT_TRUE(f->isNoPreView(".ogg"));
  EXPECT_FALSE(f->isNoPreView(".jpg"));
}

}  // namespace
