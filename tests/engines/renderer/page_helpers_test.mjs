// The typesetting page's pure helpers, loaded from the page's "helpers" script block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const html = readFileSync(process.env.TOLVI_TYPESETTING_PAGE, 'utf8');
const block = html.match(/<script id="helpers">([\s\S]*?)<\/script>/);
assert.ok(block, 'the page has its helpers block');
const page = vm.createContext({ URLSearchParams });
vm.runInContext(block[1], page);

test('font pixels round halves up', () => {
  assert.equal(page.fontPixels(30), 25);
  assert.equal(page.fontPixels(33), 28);
  assert.equal(page.fontPixels(1), 1);
});

test('shrink step: one large step from 1.7 times, else one percent but at least 1', () => {
  assert.equal(page.shrinkTextSize(52, 100, 200), 52 - 52 * 0.5 / 1.3);
  assert.equal(page.shrinkTextSize(200, 100, 120), 198);
  assert.equal(page.shrinkTextSize(30, 100, 120), 29);
  assert.equal(page.shrinkTextSize(1, 100, 120), 1);
});

test('wrapping: forced breaks, per-character breaks and spans wider than the box', () => {
  const keys = (b) => Object.keys(b).map(Number);
  // 4 spans of 10 in a box of 25: a break after every second span.
  assert.deepEqual(keys(page.computeBreaks([10, 10, 10, 10], 25, [])), [1]);
  // A forced break after span 1 starts a new line.
  assert.deepEqual(keys(page.computeBreaks([10, 0, 10, 10], 100, [false, true, false, false])), [1]);
  // A span wider than the box starts a line; the walk goes on without counting it.
  assert.deepEqual(keys(page.computeBreaks([10, 50, 10], 25, [])), [0]);
  assert.deepEqual(keys(page.computeBreaks([], 25, [])), []);
});

test('text is walked by code point', () => {
  assert.deepEqual([...page.codePoints('a😀𠀀b')], ['a', '😀', '𠀀', 'b']);
  assert.equal(page.codePoints('').length, 0);
});

test('special characters are single ASCII letters, digits and punctuation', () => {
  for (const ch of ['A', 'z', '0', '!', '~', '/', '@']) assert.ok(page.isSpecialChar(ch), ch);
  for (const ch of ['あ', ' ', 'AB', '😀', '\n']) assert.ok(!page.isSpecialChar(ch), ch);
});

test('selector keys: family, source, escaping and the empty key', () => {
  assert.deepEqual({ ...page.splitFontKey('Sans/SansSC-Regular.ttf') }, { family: 'Sans/SansSC-Regular', ext: 'ttf' });
  assert.equal(page.fontURL('Sans/SansSC-Regular.ttf'), 'fonts/Sans/SansSC-Regular.ttf');
  assert.equal(page.fontURL("a#b/c?d'.ttf"), "fonts/a%23b/c%3Fd'.ttf");
  assert.throws(() => page.splitFontKey(''), { message: 'Unsupported font-face format: .' });
  assert.throws(() => page.splitFontKey('noext'), { message: 'Unsupported font-face format: noext.' });
  assert.equal(page.cssString("it's\\a\nb"), "it\\'s\\\\a\\A b");
  const rules = page.fontSelectorRules([{ "x'y.ttf": null }, { 'Sans/A.otf': [0, 2], 'Sys.localFont': [1] }]);
  assert.deepEqual(Array.from(rules), [
    "@font-face { font-family: 'x\\'y'; src: url('fonts/x\\'y.ttf'); }",
    ".font-0-0 { font-family: 'x\\'y'; }",
    "@font-face { font-family: 'Sans/A'; src: url('fonts/Sans/A.otf'); }",
    ".font-1-0 { font-family: 'Sans/A'; }",
    ".font-1-2 { font-family: 'Sans/A'; }",
    "@font-face { font-family: 'Sys'; }",
    ".font-1-1 { font-family: 'Sys'; }",
  ]);
  assert.throws(() => page.fontSelectorRules([null]));
  // A file's version goes into its address; a key without one keeps the bare address.
  const versioned = page.fontSelectorRules([{ 'Sans/A b.ttf': null, 'B.ttf': [1] }], page.parseFontVersions(encodeURIComponent('{"Sans/A b.ttf":"12-34-56-7"}')));
  assert.equal(versioned[0], "@font-face { font-family: 'Sans/A b'; src: url('fonts/Sans/A%20b.ttf?v=12-34-56-7'); }");
  assert.equal(versioned[2], "@font-face { font-family: 'B'; src: url('fonts/B.ttf'); }");
  for (const header of [null, '', '%7B', encodeURIComponent('[1]'), encodeURIComponent('null')]) {
    assert.deepEqual({ ...page.parseFontVersions(header) }, {}, String(header));
  }
});

test('block settings: defaults, and a rotated block is centred', () => {
  const s = page.blockSettings({ text_size: 30, layout_method: { vertical: 'start', horizontal: 'end' } });
  assert.equal(s.fontSize, 25);
  assert.equal(s.letterSpacing, 1);
  assert.equal(s.marginPolicy, 'follow-font');
  assert.equal(s.align, 'left');
  assert.equal(s.vertical, 'start');
  const r = page.blockSettings({ text_size: 30, direction: 30, layout_method: { vertical: 'start', horizontal: 'end' } });
  assert.equal(r.vertical, 'middle');
  assert.equal(r.horizontal, 'middle');
  assert.equal(page.blockSettings({ text_size: 30, layout_method: { vertical: 'top', horizontal: 'end' } }).vertical, 'middle');
});

test('placement puts start at the top or left in both writing directions', () => {
  assert.deepEqual({ ...page.placement('start', 'start', false) }, { justifyContent: 'flex-start', alignItems: 'flex-start' });
  assert.deepEqual({ ...page.placement('end', 'start', true) }, { justifyContent: 'flex-end', alignItems: 'flex-end' });
  assert.deepEqual({ ...page.placement('middle', 'end', true) }, { justifyContent: 'center', alignItems: 'flex-start' });
});

test('colours: contrast, high-contrast and adaptive fills, outline inversion', () => {
  assert.ok(Math.abs(page.contrastRatio([0, 0, 0], [255, 255, 255]) - 21) < 1e-9);
  assert.equal(page.findHighContrastBackground(0, 0, 0), 'rgb(255, 255, 255)');
  assert.equal(page.findHighContrastBackground(255, 255, 255), 'rgb(0, 0, 0)');
  assert.equal(page.findHighContrastBackground(128, 128, 128), 'rgb(0, 0, 0)');
  assert.equal(page.getAdaptiveBackgroundColor(255, 255, 255), 'rgb(30, 30, 30)');
  assert.equal(page.getAdaptiveBackgroundColor(0, 0, 0), 'rgb(245, 245, 245)');
  const lab = page.rgb2lab([255, 255, 255]);
  assert.ok(Math.abs(lab[0] - 100) < 0.02 && Math.abs(lab[1]) < 0.02 && Math.abs(lab[2]) < 0.02);
  assert.equal(page.deltaE(lab, lab), 0);
  assert.deepEqual(Array.from(page.outlineColor([255, 255, 255], [255, 255, 255])), [0, 0, 0]);
  assert.deepEqual(Array.from(page.outlineColor([0, 0, 0], [255, 255, 255])), [255, 255, 255]);
});

test('parameters: defaults and the missing required ones', () => {
  const p = page.readParameters('?rdr_json=input_dict&im_w=300&im_h=120&render_mode=block&is_vertical_block=true');
  assert.equal(p.render_mode, 'block');
  assert.equal(p.is_vertical_block, true);
  assert.equal(p.use_font_selector, true);
  assert.equal(p.fill_container_policy, 'disabled');
  assert.equal(p.client_type, 'tt_windows');
  assert.equal(page.readParameters('?rdr_json=x&im_w=1&im_h=1&is_vertical_block=true').is_vertical_block, false);
  assert.throws(() => page.readParameters('?im_w=1&im_h=1'), { message: 'Parameter missing: rdr_json' });
  assert.throws(() => page.readParameters('?rdr_json=x&im_h=1'), { message: 'Parameter missing: im_w' });
  assert.throws(() => page.readParameters('?rdr_json=x&im_w=1'), { message: 'Parameter missing: im_h' });
  assert.throws(() => page.checkInput({ text_block: [], translated_text: [] }, true), { message: 'Invaild rdr_json format.' });
  assert.doesNotThrow(() => page.checkInput({ text_block: [], translated_text: [] }, false));
});
