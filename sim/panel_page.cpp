// The control panel's page: one document with its style and script. The
// script asks /api/paper for new lines and /api/state for the state a few
// times a second and never reloads the page; it keeps at most as many
// lines as the server does.
#include <string>

#include "control_panel.h"
#include "tape_writer.h"

namespace sim {
namespace {

const char kHead[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="panel-token" content="@TOKEN@">
<title>fiscal-sim control panel</title>
<style>
body{margin:0;font-family:system-ui,sans-serif;font-size:14px;background:#e8e8e8;color:#111}
header{background:#234;color:#fff;padding:.5em 1em}
header h1{font-size:1.1em;margin:0;display:inline}
#conn{margin-left:1em;font-size:.9em}
#conn.down{color:#f99}
main{display:flex;gap:1em;padding:1em;align-items:flex-start}
#paper-box{flex:0 0 auto}
#paper{width:48ch;height:calc(100vh - 7em);overflow-y:auto;background:#fff;color:#000;padding:1em 1.5ch;
font-family:'DejaVu Sans Mono','Liberation Mono',Consolas,monospace;font-size:16px;box-shadow:0 0 4px #888}
#side{flex:1 1 auto;min-width:22em}
section{background:#fff;margin-bottom:1em;padding:.6em 1em;box-shadow:0 0 2px #aaa}
section h2{font-size:1em;margin:.2em 0 .5em}
table{border-collapse:collapse}td{padding:1px 8px 1px 0;vertical-align:top}td:first-child{color:#555}
button{margin:2px;padding:4px 10px;font-size:13px;cursor:pointer}
button.on{background:#246;color:#fff}
.warn{color:#b00;font-weight:bold}
ol{margin:0;padding-left:3em;max-height:14em;overflow-y:auto}
#host li.refused{color:#b00}
.muted{color:#777}
)";

// Static markup that the script fills and wires up. Clicking a button posts to the path in its
// data-post, so a new control needs no script of its own as long as the reply is JSON with a
// message, which is shown in the element said. data-paper must equal the printer state reported by
// /api/state, or the button is not highlighted. The clock buttons carry seconds: 31 days is 31 *
// 86400 = 2678400. The script starts after all these elements, so they exist when it looks them
// up.
const char kBody[] = R"(</style></head><body>
<header><h1>fiscal-sim: simulated fiscal register</h1><span id="conn">connecting…</span></header>
<main>
<div id="paper-box"><div id="paper" aria-label="paper"></div></div>
<div id="side">
<section id="controls"><h2>Controls</h2>
<div>Printer:
<button data-post="/api/paper/ok" data-paper="ok">paper ok</button>
<button data-post="/api/paper/near-end" data-paper="near-end">near end</button>
<button data-post="/api/paper/out" data-paper="out">paper out</button>
<button data-post="/api/paper/off" data-paper="off">printer off</button></div>
<div>Card:
<button data-post="/api/card/out" id="card-out">card out</button>
<button data-post="/api/card/in" id="card-in">card in</button></div>
<div>Power:
<button data-post="/api/power-cut" id="power-cut">power cut and restart</button></div>
<div>Clock:
<button data-post="/api/clock/forward?seconds=3600">+1 hour</button>
<button data-post="/api/clock/forward?seconds=86400">+1 day</button>
<button data-post="/api/clock/forward?seconds=2678400">+31 days</button></div>
<div id="said" class="muted"></div>
</section>
<section><h2>Register</h2><table id="state"></table></section>
<section><h2>Host line (latest first)</h2><ol id="host"></ol></section>
<section><h2>fiscal-sim</h2><ol id="events"></ol></section>
</div></main>
<script>
)";

// Breaks off in the middle of an assignment: panelPage appends the line limit as a number and
// kScript begins with the semicolon that ends the statement.
const char kScriptStart[] = R"(
'use strict';
var MAX_LINES = )";

const char kScript[] = R"(;
var paper = document.getElementById('paper');
// This run's token: the panel takes a change only with it (or the page's own Origin).
var TOKEN = document.querySelector('meta[name="panel-token"]').content;
var after = 0, boot = null;
function esc(s){return String(s).replace(/[&<>"]/g,function(c){return {'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;'}[c];});}
function setConn(ok, text){var c=document.getElementById('conn');c.textContent=text;c.className=ok?'':'down';}
function addLines(list, reset){
  var atEnd = paper.scrollTop + paper.clientHeight >= paper.scrollHeight - 8;
  if (reset) paper.innerHTML = '';
  if (list.length) {
    var t = document.createElement('template');
    t.innerHTML = list.join('');
    paper.appendChild(t.content);
    while (paper.childElementCount > MAX_LINES) paper.removeChild(paper.firstElementChild);
  }
  if (atEnd || reset) paper.scrollTop = paper.scrollHeight;
}
function pollPaper(){
  fetch('/api/paper?after=' + after, {cache:'no-store'}).then(function(r){return r.json();}).then(function(p){
    var reset = p.reset || p.boot !== boot;
    if (p.boot !== boot && !p.reset && boot !== null) { boot = p.boot; after = 0; setTimeout(pollPaper, 0); return; }
    boot = p.boot; addLines(p.lines, reset); after = p.next;
    setConn(true, 'live');
    setTimeout(pollPaper, 300);
  }).catch(function(){ setConn(false, 'no connection to fiscal-sim (restarting?)'); setTimeout(pollPaper, 1000); });
}
function row(k, v, warn){return '<tr><td>'+esc(k)+'</td><td'+(warn?' class="warn"':'')+'>'+esc(v)+'</td></tr>';}
function showState(s){
  var r = s.register, h = '';
  h += row('model', r.model);
  h += row('factory number', r.factoryNumberSet ? r.factoryNumber : 'not set', !r.factoryNumberSet);
  h += row('registration', r.registered ? ('registered ('+r.registrations+'), '+(r.registrationNumber||'')+' INN '+(r.inn||'')) : 'not registered');
  h += row('shift', s.shift.open ? ('open: shift '+s.shift.number+', '+s.shift.receipts+' receipts, since '+(s.shift.opened||'')) : ('closed (last shift '+s.shift.number+')'));
  h += row('last document', s.lastDocument.number ? (s.lastDocument.number+' at '+s.lastDocument.time) : 'none');
  h += row('open document', s.lastDocument.open);
  h += row('drawer', s.drawer);
  h += row('free records', s.freeRecords);
  var p = s.printer, pf = [];
  if (p.noAnswer) pf.push('no answer'); if (p.paperLow) pf.push('paper near end'); if (p.paperOut) pf.push('paper out');
  h += row('printer (paper file)', p.paper + (p.paperValid ? '' : ' (not a known state: taken as ok)'), p.paper !== 'ok');
  h += row('printer flags', pf.length ? pf.join(', ') : 'none (as the register last asked)', pf.length > 0);
  h += row('card', (s.card.present ? 'in' : 'out') + (s.card.mounted ? ', mounted' : ', not mounted'), !s.card.present);
  h += row('clock', s.clock.time + (s.clock.offset ? ' (machine clock '+(s.clock.offset>0?'+':'')+s.clock.offset+' s)' : ''));
  h += row('status flags', s.flags.map(function(f){return f.name;}).join(', ') || 'none');
  document.getElementById('state').innerHTML = h;
  document.querySelectorAll('button[data-paper]').forEach(function(b){b.classList.toggle('on', b.getAttribute('data-paper') === p.paper);});
  document.getElementById('host').innerHTML = s.host.slice().reverse().map(function(x){
    var res = x.result === undefined ? 'waiting…' : (x.result === 0 ? 'ok' : ('refused: '+x.result+' '+x.name+' ('+x.meaning+')'));
    return '<li class="'+(x.result ? 'refused' : '')+'">'+esc(x.time+' '+x.command+': '+res)+'</li>';
  }).join('');
  document.getElementById('events').innerHTML = s.events.slice().reverse().map(function(e){return '<li>'+esc(e.time+' '+e.text)+'</li>';}).join('');
}
function pollState(){
  fetch('/api/state', {cache:'no-store'}).then(function(r){return r.json();}).then(function(s){
    showState(s); setTimeout(pollState, 500);
  }).catch(function(){ setTimeout(pollState, 1000); });
}
document.querySelectorAll('button[data-post]').forEach(function(b){
  b.addEventListener('click', function(){
    if (b.id === 'power-cut' && !confirm('Cut the power? The register starts again at once.')) return;
    fetch(b.getAttribute('data-post'), {method:'POST', headers:{'X-Panel-Token': TOKEN}}).then(function(r){return r.json();}).then(function(a){
      document.getElementById('said').textContent = a.message;
    }).catch(function(){ document.getElementById('said').textContent = 'no answer from fiscal-sim'; });
  });
});
pollPaper(); pollState();
</script></body></html>
)";

}  // namespace

std::string panelPage(const std::string& token) {
  std::string page = std::string(kHead) + tapeLineStyle() + kBody + kScriptStart +
                     std::to_string(ControlPanel::kKeptLines) + kScript;
  const size_t at = page.find("@TOKEN@");
  if (at != std::string::npos) page.replace(at, 7, token);
  return page;
}

}  // namespace sim
