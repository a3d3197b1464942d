// The demo page: connects to the service, lists its fonts by family, previews one face.
'use strict';

const $ = (id) => document.getElementById(id);
let client = null;
let loadedFaces = new Map();  // font path -> the FontFace family it was added under
let faceCounter = 0;

function showError(message) {
  $('error').textContent = message;
  $('error').hidden = false;
}

function clearError() {
  $('error').textContent = '';
  $('error').hidden = true;
}

function setBusy(busy) {
  $('connect-button').disabled = busy;
  document.body.dataset.busy = busy ? 'yes' : 'no';
}

async function connect(event) {
  if (event) event.preventDefault();
  clearError();
  $('version').textContent = '';
  $('families').replaceChildren();
  $('summary').textContent = '';
  client = new FontServiceClient($('address').value, $('key').value);
  loadedFaces = new Map();
  setBusy(true);
  try {
    $('version').textContent = await client.version();
    const folder = $('folder').value.trim();
    const faces = await client.list(folder || undefined);
    showFamilies(groupByFamily(faces));
    $('summary').textContent = `${faces.length} faces` +
      (folder ? ` in ${folder}` : ' in the standard font folders');
  } catch (e) {
    showError(e.message);
  } finally {
    setBusy(false);
  }
}

function describeFace(face) {
  const parts = [face.Style || `weight ${face.Weight}`];
  if (face.Stretch !== 5) parts.push(`width ${face.Stretch}`);
  return parts.join(', ');
}

function showFamilies(families) {
  const list = $('families');
  for (const [name, faces] of families) {
    const item = document.createElement('li');
    item.className = 'family';
    const title = document.createElement('span');
    title.className = 'family-name';
    title.textContent = name;
    item.append(title);
    const styles = document.createElement('span');
    styles.className = 'styles';
    for (const face of faces) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'face';
      button.textContent = describeFace(face);
      button.title = `${face.PostScript} (weight ${face.Weight}) — ${face.Path}`;
      button.dataset.path = face.Path;
      button.dataset.postscript = face.PostScript;
      button.setAttribute('aria-pressed', 'false');
      button.addEventListener('click', () => {
        for (const other of document.querySelectorAll('.face[aria-pressed="true"]')) {
          other.setAttribute('aria-pressed', 'false');
        }
        button.setAttribute('aria-pressed', 'true');
        preview(name, face);
      });
      styles.append(button);
    }
    item.append(styles);
    list.append(item);
  }
}

async function preview(familyName, face) {
  clearError();
  const line = $('preview-line');
  line.dataset.state = 'loading';
  $('preview-info').textContent = `loading ${face.PostScript}…`;
  try {
    let family = loadedFaces.get(face.Path);
    let info = '';
    if (!family) {
      const { bytes, type } = await client.file(face.Path);
      // A name of the page's own, so that no installed font of the same name can stand in.
      family = `tavro-preview-${++faceCounter}`;
      const fontFace = new FontFace(family, bytes);
      await fontFace.load();
      document.fonts.add(fontFace);
      loadedFaces.set(face.Path, family);
      info = `, ${type}, ${bytes.byteLength} bytes`;
    }
    line.style.fontFamily = `"${family}", sans-serif`;
    line.dataset.family = family;
    line.dataset.state = 'loaded';
    $('preview-info').textContent = `${familyName} ${describeFace(face)} (${face.PostScript})${info}`;
  } catch (e) {
    line.dataset.state = 'failed';
    $('preview-info').textContent = '';
    // FontFace.load rejects with a DOMException when the bytes are no font it can use.
    showError(e.name === 'FontServiceError' ? e.message : `${face.PostScript}: ${e.message}`);
  }
}

function init() {
  // The address and the folder may come from the page's address; the key never does, so that
  // it stays out of the history and of server logs.
  const params = new URLSearchParams(location.search);
  if (params.get('service')) $('address').value = params.get('service');
  if (params.get('path')) $('folder').value = params.get('path');
  $('connect').addEventListener('submit', connect);
  $('preview-text').addEventListener('input', () => {
    $('preview-line').textContent = $('preview-text').value;
  });
  $('preview-line').textContent = $('preview-text').value;
}

init();
