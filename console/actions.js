// Controls that call the API. A control's button is disabled while its request runs, and the
// outcome appears right beside it: a short success text, or the API's error text. A success
// fades after a few seconds; an error stays until the next outcome. Controls that stand
// together (in one `.controls` or `.actions` group) show one outcome at a time: a new one
// clears the others.

import {el} from './dom.js';

const fadeAfterMs = 4000;
const goneAfterMs = 5000;
const timers = new WeakMap();  // slot -> its fading timers

// An outcome element to put next to a control; screen readers announce its changes.
export function outcomeSlot() {
  return el('span', {class: 'outcome', role: 'status', 'aria-live': 'polite'});
}

function clearSlot(slot) {
  for (const timer of timers.get(slot) || []) clearTimeout(timer);
  timers.delete(slot);
  slot.className = 'outcome';
  slot.textContent = '';
  slot.hidden = false;
}

export function showOutcome(slot, kind, text) {
  clearSlot(slot);
  if (kind) {
    const group = slot.closest('.controls, .actions');
    for (const other of group ? group.querySelectorAll('.outcome') : []) {
      if (other !== slot && !other.classList.contains('busy')) clearSlot(other);
    }
  }
  slot.className = `outcome ${kind}`;
  slot.textContent = text;
  if (kind === 'ok') {
    timers.set(slot, [
      setTimeout(() => slot.classList.add('fading'), fadeAfterMs),
      setTimeout(() => { slot.hidden = true; }, goneAfterMs),
    ]);
  }
}

// Runs `perform` (which resolves to an api.js result) for `button`, unless one already runs.
// `success` is the text shown on success, or a function of the result giving it. Resolves to
// the result, or to null when the button was busy.
export async function runAction(button, slot, perform, success = 'done') {
  if (button.disabled) return null;
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  showOutcome(slot, 'busy', 'working…');
  let result;
  try {
    result = await perform();
  } catch (e) {
    result = {ok: false, status: 0, error: `the console failed: ${e && e.message ? e.message : e}`};
  }
  button.disabled = false;
  button.removeAttribute('aria-busy');
  if (result.ok) showOutcome(slot, 'ok', typeof success === 'function' ? success(result) : success);
  else showOutcome(slot, 'error', result.error);
  return result;
}

// A button with its outcome slot, wrapped together. `perform` and `success` as for runAction;
// `after(result)` runs once the outcome is shown.
export function actionControl(label, perform, {success, after, ariaLabel, kind} = {}) {
  const slot = outcomeSlot();
  const button = el('button', {type: 'button', class: kind || null, 'aria-label': ariaLabel || null, text: label});
  button.addEventListener('click', async () => {
    const result = await runAction(button, slot, perform, success);
    if (result && after) after(result);
  });
  return {button, slot, element: el('span', {class: 'action'}, button, slot)};
}

// A button that asks to be pressed a second time before it acts, for what cannot be undone.
// The first press changes its label to `confirmLabel` for a few seconds; leaving it disarms it.
export function confirmedAction(label, confirmLabel, perform, {success, after, ariaLabel} = {}) {
  const slot = outcomeSlot();
  const button = el('button', {type: 'button', class: 'danger', 'aria-label': ariaLabel || null, text: label});
  let timer = null;
  const disarm = () => {
    clearTimeout(timer);
    timer = null;
    button.textContent = label;
    if (slot.classList.contains('warn')) showOutcome(slot, '', '');
  };
  button.addEventListener('blur', () => { if (timer) disarm(); });
  button.addEventListener('click', async () => {
    if (!timer) {
      button.textContent = confirmLabel;
      showOutcome(slot, 'warn', 'press again to confirm');
      timer = setTimeout(disarm, 6000);
      return;
    }
    disarm();
    const result = await runAction(button, slot, perform, success);
    if (result && after) after(result);
  });
  return {button, slot, element: el('span', {class: 'action'}, button, slot)};
}
