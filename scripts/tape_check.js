// Added to a copy of tape.html by scripts/test_browser.sh and run by headless
// Chromium on load. Checks, on the rendered page, that the paper's lines are
// the last ones of tape.txt in the same order and that bold and double-size lines
// really render bold and larger. Writes its findings into the page as lines
// "TAPE-CHECK ..." for the script to read from the dumped DOM.
addEventListener('load', function () {
  var report = [];
  var errors = [];
  function squeeze(s) { return s.replace(/\s+/g, ''); }

  // The text file beside the page, read with file access allowed.
  var txt = '';
  try {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', 'tape.txt', false);
    xhr.overrideMimeType('text/plain; charset=utf-8');
    xhr.send();
    txt = xhr.responseText || '';
  } catch (e) {
    errors.push('cannot read tape.txt: ' + e);
  }
  var want = txt.split('\n').filter(function (l) {
    return l.indexOf('\u2702') < 0 && squeeze(l) !== '';
  }).map(squeeze);

  var divs = Array.prototype.slice.call(document.querySelectorAll('div.line'));
  var got = divs.map(function (d) { return squeeze(d.textContent); }).filter(function (t) { return t !== ''; });
  if (want.length === 0) errors.push('tape.txt holds no lines');
  // The page holds the latest paper (earlier pages hold the rest).
  if (got.length > want.length) errors.push('page has ' + got.length + ' lines, tape.txt only ' + want.length);
  want = want.slice(Math.max(0, want.length - got.length));
  if (got.length === 0) errors.push('the page holds no lines');
  for (var i = 0; i < Math.min(got.length, want.length); ++i) {
    if (got[i] !== want[i]) {
      errors.push('line ' + (i + 1) + ' differs: page "' + got[i] + '" tape.txt "' + want[i] + '"');
      break;
    }
  }

  // Reference size of one character per font from plain spans.
  var ref = {};
  divs.forEach(function (d) {
    var font = d.getAttribute('data-font') || 'A';
    d.querySelectorAll('span').forEach(function (s) {
      var c = s.classList;
      if (c.contains('dw') || c.contains('dh') || c.contains('marker') || s.textContent.length < 4) return;
      var r = s.getBoundingClientRect();
      var w = r.width / s.textContent.length;
      if (!ref[font] || w < ref[font].w) ref[font] = { w: w, h: r.height };
    });
  });

  // Nothing printed may stand outside the paper.
  var paper = document.body.getBoundingClientRect();
  divs.forEach(function (d, n) {
    d.querySelectorAll('span').forEach(function (s) {
      if (squeeze(s.textContent) === '') return;
      var r = s.getBoundingClientRect();
      if (r.right > paper.right + 1 || r.left < paper.left - 1)
        errors.push('line ' + (n + 1) + ' runs off the paper: "' + squeeze(d.textContent) + '"');
    });
  });

  var bold = 0, wide = 0, tall = 0;
  divs.forEach(function (d, n) {
    var font = d.getAttribute('data-font') || 'A';
    var text = squeeze(d.textContent);
    if (text === '') return;
    d.querySelectorAll('span').forEach(function (s) {
      var c = s.classList;
      if (c.contains('marker') || squeeze(s.textContent) === '') return;
      var r = s.getBoundingClientRect();
      var st = getComputedStyle(s);
      if (c.contains('b')) {
        if (parseInt(st.fontWeight, 10) >= 600) ++bold;
        else errors.push('line ' + (n + 1) + ' is marked bold but renders with weight ' + st.fontWeight);
      }
      if (!ref[font]) return;
      if (c.contains('dw')) {
        if (r.width / s.textContent.length >= 1.6 * ref[font].w) ++wide;
        else errors.push('line ' + (n + 1) + ' is marked double width but is not wider');
      }
      if (c.contains('dh')) {
        if (r.height >= 1.6 * ref[font].h) ++tall;
        else errors.push('line ' + (n + 1) + ' is marked double height but is not taller');
      }
    });
  });
  if (bold === 0) errors.push('no bold text on the page');
  if (wide === 0 && tall === 0) errors.push('no double-size text on the page');

  report.push('TAPE-CHECK lines=' + got.length + ' bold=' + bold + ' double-width=' + wide + ' double-height=' + tall);
  errors.slice(0, 20).forEach(function (e) { report.push('TAPE-CHECK-ERROR ' + e); });
  report.push('TAPE-CHECK-RESULT ' + (errors.length === 0 ? 'PASS' : 'FAIL'));
  var pre = document.createElement('pre');
  pre.id = 'tape-check';
  pre.textContent = '\n' + report.join('\n') + '\n';
  document.body.appendChild(pre);
});
