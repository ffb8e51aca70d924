/*
 * Tests two widget helpers. The standard checkbox format sets a 12-point font and a drop shadow
 * and leaves the text alone. The resource image loader finds an image by bare name in the bundle's
 * "resources" folder and refuses unknown names or names that leave that folder.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>

#include <filesystem>

#include "foundation/HXUtils.h"
#include "foundation/ui/HXWidgetUtils.h"

TEST(WidgetUtils, CheckboxFormat) {
  QCheckBox box("Record");
  HXWidgetUtils::setStandardCheckboxFormat(&box);
  EXPECT_EQ(box.font().pointSizeF(), 12);
  EXPECT_NE(qobject_cast<QGraphicsDropShadowEffect*>(box.graphicsEffect()), nullptr);
  EXPECT_EQ(box.text(), "Record");
}

TEST(WidgetUtils, ResourceImages) {
  // The test writes its own image into the bundle's resources folder, creating the folder if
  // needed, so the loader has a real file to find.
  const std::filesystem::path dir = std::filesystem::path(HXUtils::bundlePath()) / "resources";
  std::filesystem::create_directories(dir);
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString((dir / "strevio-test-dot.png").string())));
  QLabel label;
  // The name is given without an extension, and the loader is expected to find the ".png" file.
  EXPECT_TRUE(HXWidgetUtils::loadResourceImageWithImageView(&label, "strevio-test-dot"));
  EXPECT_EQ(label.pixmap().size(), QSize(4, 3));
  EXPECT_FALSE(HXWidgetUtils::loadResourceImageWithImageView(&label, "no-such-image"));
  // A name that climbs out of the folder with "../" is refused.
  EXPECT_FALSE(HXWidgetUtils::loadResourceImageWithImageView(&label, "../x"));
  std::filesystem::remove(dir / "strevio-test-dot.png");
  std::error_code ec;
  // The error_code overload reports a non-empty or missing folder in ec instead of throwing.
  std::filesystem::remove(dir, ec);  // only when empty
}
