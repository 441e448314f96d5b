-- Schema and settings row of the default db1.mdb (text stored as UTF-8).
-- conf: three leading columns, the 23 category columns in their fixed order
-- (places 4 to 26), then the keyword list.
CREATE TABLE "conf" (
  "编号" INTEGER PRIMARY KEY,
  "名称" TEXT,
  "备注" TEXT,
  "要闻" TEXT,
  "国内" TEXT,
  "地方" TEXT,
  "国际" TEXT,
  "社会" TEXT,
  "法治" TEXT,
  "军事" TEXT,
  "港澳" TEXT,
  "台湾" TEXT,
  "华人" TEXT,
  "财经" TEXT,
  "金融" TEXT,
  "证券" TEXT,
  "房产" TEXT,
  "汽车" TEXT,
  "能源" TEXT,
  "IT" TEXT,
  "文化" TEXT,
  "娱乐" TEXT,
  "体育" TEXT,
  "教育" TEXT,
  "健康" TEXT,
  "生活" TEXT,
  "关键词" TEXT
);
-- data1: the word table; a is the word looked up, b its replacement.
-- Rows are loaded from words.tsv (see LICENSE-segment.txt).
CREATE TABLE "data1" ("a" TEXT, "b" TEXT);
CREATE INDEX "data1_a" ON "data1" ("a");
INSERT INTO "conf" ("编号", "名称", "备注", "要闻", "国内", "地方", "国际", "社会", "法治", "军事", "港澳", "台湾", "华人", "财经", "金融", "证券", "房产", "汽车", "能源", "IT", "文化", "娱乐", "体育", "教育", "健康", "生活", "关键词")
  VALUES (1, '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '');
