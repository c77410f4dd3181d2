'use strict';
// Development-time tool: draws the application icons from src/assets/logo.svg with the local
// Chromium and writes the PNG, ICO and ICNS files of this folder. The images are committed;
// the build does not run this. Usage: node host/icons/make-icons.js
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser } = require('../../tests/support/browser');

const HERE = __dirname;
const LOGO = path.join(HERE, '..', '..', 'src', 'assets', 'logo.svg');
const SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

async function renderAll(svgText) {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    return await page.evaluate(async ({ svg, sizes }) => {
      const img = new Image();
      img.src = 'data:image/svg+xml;base64,' + btoa(svg);
      await img.decode();
      const out = {};
      for (const size of sizes) {
        const canvas = document.createElement('canvas');
        canvas.width = size;
        canvas.height = size;
        const ctx = canvas.getContext('2d');
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(img, 0, 0, size, size);
        const rgba = Array.from(ctx.getImageData(0, 0, size, size).data);
        out[size] = { png: canvas.toDataURL('image/png').split(',')[1], rgba };
      }
      return out;
    }, { svg: svgText, sizes: SIZES });
  } finally {
    await browser.close();
  }
}

// A 32-bit DIB as an icon image: header, bottom-up BGRA rows, then an all-clear AND mask.
function iconDib(size, rgba) {
  const maskRow = Math.ceil(size / 32) * 4;
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(0, 16);
  header.writeUInt32LE(size * size * 4 + maskRow * size, 20);
  const pixels = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const from = (y * size + x) * 4;
      const to = ((size - 1 - y) * size + x) * 4;
      pixels[to] = rgba[from + 2];
      pixels[to + 1] = rgba[from + 1];
      pixels[to + 2] = rgba[from];
      pixels[to + 3] = rgba[from + 3];
    }
  }
  return Buffer.concat([header, pixels, Buffer.alloc(maskRow * size)]);
}

function ico(images) {
  const dir = Buffer.alloc(6 + 16 * images.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(images.length, 4);
  let offset = dir.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    dir[e] = size >= 256 ? 0 : size;
    dir[e + 1] = size >= 256 ? 0 : size;
    dir.writeUInt16LE(1, e + 4);
    dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(data.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([dir, ...images.map((i) => i.data)]);
}

function icns(entries) {
  const chunks = entries.map(([type, data]) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const body = Buffer.concat(chunks);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

async function main() {
  const images = await renderAll(fs.readFileSync(LOGO, 'utf8'));
  const png = (size) => Buffer.from(images[size].png, 'base64');
  fs.writeFileSync(path.join(HERE, '32x32.png'), png(32));
  fs.writeFileSync(path.join(HERE, '128x128.png'), png(128));
  fs.writeFileSync(path.join(HERE, '128x128@2x.png'), png(256));
  const icoImages = [16, 24, 32, 48, 64, 256].map((size) => ({
    size,
    // Large images as PNG keep the file small; the small ones as classic 32-bit bitmaps.
    data: size >= 256 ? png(size) : iconDib(size, images[size].rgba),
  }));
  fs.writeFileSync(path.join(HERE, 'icon.ico'), ico(icoImages));
  fs.writeFileSync(path.join(HERE, 'icon.icns'), icns([
    ['icp4', png(16)], ['icp5', png(32)], ['icp6', png(64)],
    ['ic07', png(128)], ['ic08', png(256)], ['ic09', png(512)],
  ]));
}

main().catch((e) => { console.error(e); process.exit(1); });
