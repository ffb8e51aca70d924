// The tab view's own strip: tabs placed by the strip's arithmetic and given their
// pictures, items and tabs kept in step, clicks selecting and telling the delegate, and
// where a tab puts its title and count badge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "foundation/ui/HXBackgroundView.h"
#include "foundation/ui/HXTab.h"
#include "foundation/ui/HXTabImage.h"
#include "foundation/ui/HXTabView.h"
#include "foundation/ui/HXTabViewDelegate.h"

namespace {

struct Recorder : HXTabViewDelegate {
  void didSelectNewTab(HXTab* newTab, HXTab* oldTab) override { calls.emplace_back(newTab, oldTab); }
  std::vector<std::pair<HXTab*, HXTab*>> calls;
};

std::vector<QString> titles(const HXTabView& view) {
  std::vector<QString> out;
  for (HXTab* t : view.tabs()) out.push_back(t->text());
  return out;
}

std::vector<int> xs(const HXTabView& view) {
  std::vector<int> out;
  for (HXTab* t : view.tabs()) out.push_back(t->x());
  return out;
}

QColor drawn(const std::shared_ptr<const HXTabImage>& image, QPoint at) {
  QImage canvas(100, 21, QImage::Format_ARGB32);
  canvas.fill(Qt::transparent);
  QPainter p(&canvas);
  image->draw(p, QRectF(0, 0, 100, 21));
  p.end();
  return canvas.pixelColor(at);
}

}  // namespace

TEST(TabView, LaysOutSelectsAndRemovesTabs) {
  HXTabView view;
  view.resize(600, 300);
  EXPECT_EQ(view.contentRect(), QRectF(0, 25, 600, 275));
  EXPECT_EQ(view.minimumTabViewSize(), QSizeF(0, 25));
  QWidget a, b, c;
  view.addTabViewItem(&a, "A", "a");
  view.addTabViewItem(&b, "B", "b");
  view.addTabViewItem(&c, "C", "c");
  EXPECT_EQ(view.tabContainer()->geometry(), QRect(0, 0, 600, 25));
  // 560 available, 360 used: centred from 120 on.
  EXPECT_EQ(xs(view), (std::vector<int>{120, 240, 360}));
  EXPECT_EQ(view.tabs()[0]->size(), QSize(120, 25));
  const struct {
    int alignment;
    std::vector<int> x;
  } alignments[] = {{HXTabView::kLeft, {20, 140, 260}}, {HXTabView::kRight, {220, 340, 460}},
                    {HXTabView::kCentred, {120, 240, 360}}};
  for (const auto& al : alignments) {
    const auto before = xs(view);
    view.tabAlignment = al.alignment;
    EXPECT_EQ(xs(view), before) << "a value alone lays nothing out";
    view.updateTabs();
    EXPECT_EQ(xs(view), al.x) << al.alignment;
  }
  // The last tab takes the right pictures while both are set.
  EXPECT_EQ(view.tabs()[2]->image(), view.rightTabImage());
  EXPECT_EQ(view.tabs()[1]->image(), view.leftCenterTabImage());
  view.setRightTabAltImage(nullptr);
  EXPECT_EQ(view.tabs()[2]->image(), view.leftCenterTabImage());
  EXPECT_EQ(view.tabs()[2]->alternateImage(), view.leftCenterTabAltImage());

  // Selecting by item, index or identifier sets the tab states.
  const struct {
    std::function<void()> select;
    int index;
  } selections[] = {{[&] { view.selectTabViewItem(&b); }, 1},
                    {[&] { view.selectTabViewItemAtIndex(2); }, 2},
                    {[&] { view.selectTabViewItemWithIdentifier("a"); }, 0}};
  for (const auto& s : selections) {
    s.select();
    EXPECT_EQ(view.indexOfSelectedTabViewItem(), s.index);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(view.tabs()[i]->state(), i == s.index) << s.index << " " << i;
  }

  // Clicks: the item is selected and the delegate hears old and new, the selected tab too.
  Recorder delegate;
  view.setHXTabViewDelegate(&delegate);
  HXTab* tabA = view.tabs()[0];
  HXTab* tabC = view.tabs()[2];
  tabC->click();
  EXPECT_EQ(view.selectedTabViewItem(), &c);
  tabC->click();
  EXPECT_TRUE(tabC->state());
  EXPECT_FALSE(tabA->state());
  EXPECT_EQ(delegate.calls, (std::vector<std::pair<HXTab*, HXTab*>>{{tabC, tabA}, {tabC, tabC}}));

  // Removing the middle title lays the others out again; a shared title goes twice.
  view.removeTabWithTitle("B");
  EXPECT_EQ(titles(view), (std::vector<QString>{"A", "C"}));
  EXPECT_EQ(xs(view), (std::vector<int>{180, 300}));
  view.addTabWithTitle("A");
  view.removeTabWithTitle("A");
  EXPECT_EQ(titles(view), (std::vector<QString>{"C"}));
  // Too many to fit: an even share each, from the padding on.
  for (int i = 0; i < 5; ++i) view.addTabWithTitle(QString::number(i));
  for (size_t i = 0; i < view.tabs().size(); ++i) EXPECT_NEAR(view.tabs()[i]->x(), 20 + i * 560.0 / 6, 0.5) << i;
  view.setEnabled(false, 1);
  EXPECT_FALSE(view.tabs()[1]->isEnabled());
  EXPECT_TRUE(view.tabs()[0]->isEnabled());
}

TEST(TabView, ColoursMakeNewPicturesAtTheirOwnMoment) {
  HXTabView view;
  view.resize(400, 100);
  view.addTabWithTitle("One");
  view.addTabWithTitle("Two");
  const auto before = view.tabs()[0]->image();
  view.setSelectedTabColor(Qt::red);
  EXPECT_EQ(view.tabs()[0]->image(), before);  // until the next layout
  EXPECT_EQ(view.leftCenterTabImage()->size(), QSizeF(100, 21));
  view.setUnSelectedTabColor(Qt::blue);
  EXPECT_EQ(view.tabs()[0]->image(), view.leftCenterTabImage());  // laid out at once
  EXPECT_EQ(drawn(view.leftCenterTabImage(), {50, 10}), QColor(Qt::red));
  // The unselected pictures draw their edges in the selected colour of the moment.
  view.setSelectedTabColor(Qt::green);
  const auto left = view.leftCenterTabAltImage(), right = view.rightTabAltImage();
  EXPECT_EQ(drawn(left, {50, 10}), QColor(Qt::blue));
  EXPECT_EQ(drawn(left, {0, 10}), QColor(Qt::green));
  EXPECT_EQ(drawn(left, {99, 10}), QColor(Qt::blue));
  EXPECT_EQ(drawn(right, {99, 10}), QColor(Qt::green));
}

TEST(Tab, BadgeClampsAndTakesTheRightEndOfTheContentBox) {
  HXTab tab("Chat", nullptr);
  const struct {
    unsigned value;
    QString shown;
  } values[] = {{150, "99"}, {7, "7"}, {0, ""}};
  for (const auto& v : values) {
    tab.setNotificationValue(v.value);
    EXPECT_EQ(tab.notification(), v.shown) << v.value;
  }
  // Bounds 120 x 30, paddings 10 and 5: content box 100 x 20, margin 4.
  const struct {
    std::optional<QSizeF> badge;
    QRectF title;
    std::optional<QRectF> bubble;
    std::optional<QRectF> text;
  } cases[] = {
      {std::nullopt, {10, 9, 100, 12}, std::nullopt, std::nullopt},
      // Narrow count: a circle of diameter 20 - 8.
      {QSizeF(6, 10), {10, 9, 80, 12}, QRectF(94, 4, 12, 12), QRectF(90, 10, 20, 10)},
      // Wider count: the bubble widens by its width less 8.
      {QSizeF(14, 10), {10, 9, 74, 12}, QRectF(88, 4, 18, 12), QRectF(84, 10, 26, 10)},
  };
  for (const auto& c : cases) {
    const auto g = HXTab::layout({120, 30}, 10, 5, 12, c.badge, 4);
    EXPECT_EQ(g.title, c.title);
    EXPECT_EQ(g.bubble, c.bubble);
    EXPECT_EQ(g.badgeText, c.text);
    if (c.bubble) EXPECT_DOUBLE_EQ(g.cornerRadius, 6);
  }
}
